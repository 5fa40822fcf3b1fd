#pragma once
// What every single-venue trading command stands on: which venue it answers for and that venue's adapter.
// Usable from background tasks as well as from command handlers (both hold an AppHandle).
#include <optional>
#include <string>
#include <string_view>

#include "app/host.h"
#include "broker/broker.h"
#include "broker/platform.h"
#include "broker/retry.h"
#include "util/result.h"

namespace crest::trading {

inline constexpr std::string_view kNoEnabledExchange = "No enabled exchange. Connect one in Settings → Exchanges.";

// "Unknown platform: {}" with the text as sent.
std::string unknown_platform_text(std::string_view text);

// The given `platform` (exact identifier), else the sFOX venue of `environment` ("production" exactly gives
// sfox_prod, any other text sfox_staging), else the first enabled venue other than sfox_staging, else
// sfox_staging when it is enabled. Reads the settings and the credential store afresh on every call.
Result<broker::Platform> resolve_platform(const std::optional<std::string>& platform,
                                          const std::optional<std::string>& environment, const app::AppHandle& app);

// A freshly built adapter, owned by the caller; a failure is the factory's AdapterError text.
Result<broker::BrokerPtr> adapter_for_platform(const app::AppHandle& app, broker::Platform venue);

}  // namespace crest::trading
