#include "net/url_parts.h"

#include <charconv>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include "util/format.h"

namespace crest::net {

namespace urls = boost::urls;

Result<UrlParts> url_parts(std::string_view url, urls::scheme secure, urls::scheme plain) {
  auto parsed = urls::parse_absolute_uri(url);
  if (!parsed) return fail("invalid URL");
  const auto& u = *parsed;
  UrlParts t;
  if (u.scheme_id() == secure) t.tls = true;
  else if (u.scheme_id() != plain)
    return fail(util::format("URL scheme is not {} or {}", std::string_view(urls::to_string(plain)),
                             std::string_view(urls::to_string(secure))));
  if (u.has_userinfo()) return fail("credentials in the URL are not supported");
  switch (u.host_type()) {
    case urls::host_type::ipv4: t.host = u.host_ipv4_address().to_string(); t.host_is_ip = true; break;
    case urls::host_type::ipv6: t.host = u.host_ipv6_address().to_string(); t.host_is_ip = true; break;
    case urls::host_type::name: t.host = u.host(); break;
    default: return fail("URL has no usable host");
  }
  if (t.host.empty()) return fail("URL has no host");
  std::uint16_t default_port = t.tls ? 443 : 80;
  t.port = default_port;
  if (u.has_port() && !u.port().empty()) {
    std::string_view digits = u.port();
    unsigned long port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
      return fail("invalid port in URL");
    t.port = static_cast<std::uint16_t>(port);
  }
  if (t.host_is_ip) {
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(t.host, ec);
    t.loopback = !ec && a.is_loopback();
  } else {
    t.loopback = t.host.size() == 9 && std::equal(t.host.begin(), t.host.end(), "localhost", [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
                 });
  }
  t.host_header = std::string(u.encoded_host());
  if (t.port != default_port) t.host_header += util::format(":{}", t.port);
  t.target = std::string(u.encoded_path());
  if (t.target.empty()) t.target = "/";
  if (u.has_query()) t.target += "?" + std::string(u.encoded_query());
  return t;
}

}  // namespace crest::net
