#pragma once
// Field tables of the settings records: the reply form (keys in field order) and the argument form of
// save_settings (object, or array in field order). A missing key takes the member initialiser, so the
// argument defaults hold no trusted source, unlike default_settings().
#include "app/settings.h"
#include "json/codec.h"

namespace crest::json {

template <>
struct Record<app::TrustedSource> {
  using T = app::TrustedSource;
  static constexpr std::string_view name = "TrustedSource";
  static inline const auto fields = std::tuple{
      required("id", &T::id),
      required("label", &T::label),
      required("url", &T::url),
      required("category", &T::category),
      required("enabled", &T::enabled),
      defaulted("custom", &T::custom),
  };
};

template <>
struct Record<app::AppSettings> {
  using T = app::AppSettings;
  static constexpr std::string_view name = "AppSettings";
  static inline const auto fields = std::tuple{
      defaulted("paused", &T::paused, T{}.paused),
      defaulted("dry_run", &T::dry_run, T{}.dry_run),
      defaulted("max_order_usd", &T::max_order_usd, T{}.max_order_usd),
      defaulted("poll_ms", &T::poll_ms, T{}.poll_ms),
      defaulted("sfox_environment", &T::sfox_environment, T{}.sfox_environment),
      defaulted("ai_provider", &T::ai_provider, T{}.ai_provider),
      defaulted("trusted_sources", &T::trusted_sources),
      defaulted("exchanges_enabled", &T::exchanges_enabled),
      defaulted("alerts_popup", &T::alerts_popup, T{}.alerts_popup),
      defaulted("alerts_sound", &T::alerts_sound, T{}.alerts_sound),
      defaulted("alerts_volume", &T::alerts_volume, T{}.alerts_volume),
      defaulted("mobile_enabled", &T::mobile_enabled, T{}.mobile_enabled),
      defaulted("mobile_port", &T::mobile_port, T{}.mobile_port),
      defaulted("cloud_server_url", &T::cloud_server_url, T{}.cloud_server_url),
      defaulted("onboarding_done", &T::onboarding_done, T{}.onboarding_done),
  };
};

}  // namespace crest::json
