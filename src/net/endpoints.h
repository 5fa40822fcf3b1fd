#pragma once
#include <map>
#include <string>
#include <string_view>

namespace crest::net {

// Outside endpoints by name ("okx", "kraken", "cloud", "suggestion_webhook", ...) with an extra CA to trust.
// Production leaves the map empty, so every caller uses its real default; tests and the harness fill it
// with loopback addresses through the host's constructor.
struct Endpoints {
  std::map<std::string, std::string, std::less<>> urls;
  std::string extra_ca_pem;  // PEM of a CA trusted besides the system store (tests only)

  std::string url(std::string_view name, std::string_view fallback) const {
    auto it = urls.find(name);
    return it == urls.end() ? std::string(fallback) : it->second;
  }
};

}  // namespace crest::net
