#include "trading/frame.h"

#include "app/settings.h"
#include "broker/factory.h"
#include "util/format.h"

namespace crest::trading {

std::string unknown_platform_text(std::string_view text) { return util::format("Unknown platform: {}", text); }

Result<broker::Platform> resolve_platform(const std::optional<std::string>& platform,
                                          const std::optional<std::string>& environment, const app::AppHandle& app) {
  if (platform) {
    if (auto p = broker::parse_platform(*platform)) return *p;
    return fail(unknown_platform_text(*platform));
  }
  if (environment) return *environment == "production" ? broker::Platform::SfoxProd : broker::Platform::SfoxStaging;
  if (auto p = broker::first_enabled_platform(app::load_settings(app))) return *p;
  return fail(std::string(kNoEnabledExchange));
}

Result<broker::BrokerPtr> adapter_for_platform(const app::AppHandle& app, broker::Platform venue) {
  return broker::build_adapter(app, venue);
}

}  // namespace crest::trading
