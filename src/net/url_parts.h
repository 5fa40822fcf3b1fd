#pragma once
// The parts of an absolute http(s) or ws(s) URL that a client connects with.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/url/scheme.hpp>

#include "util/result.h"

namespace crest::net {

struct UrlParts {
  bool tls = false;
  std::string host;  // name or address, without brackets
  bool host_is_ip = false;
  bool loopback = false;  // 127.0.0.0/8, ::1 or "localhost"
  std::uint16_t port = 0;
  std::string host_header;  // as written in the URL, with the port when it is not the default
  std::string target;       // path ("/" when empty) and query
};

// `secure` and `plain` are the two accepted schemes (https and http, or wss and ws). The error texts name
// what is wrong and never repeat the URL.
Result<UrlParts> url_parts(std::string_view url, boost::urls::scheme secure, boost::urls::scheme plain);

}  // namespace crest::net
