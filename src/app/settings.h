#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/host.h"
#include "util/result.h"

namespace crest::app {

inline constexpr std::string_view kSettingsFile = "settings.json";

struct TrustedSource {
  std::string id;
  std::string label;
  std::string url;  // bare domain, lower case
  std::string category;
  bool enabled = true;
  bool custom = false;

  bool operator==(const TrustedSource&) const = default;
};

// The user's settings, in field order (the order of the reply's keys and of the array argument form;
// JSON forms in app/settings_codec.h). The member initialisers are the argument defaults.
struct AppSettings {
  bool paused = false;
  bool dry_run = true;
  double max_order_usd = 0;
  std::uint64_t poll_ms = 30000;
  std::string sfox_environment = "staging";
  std::string ai_provider = "claude";
  std::vector<TrustedSource> trusted_sources;
  std::map<std::string, bool> exchanges_enabled;  // a venue missing from the map counts as enabled
  bool alerts_popup = true;
  bool alerts_sound = true;
  double alerts_volume = 0.5;
  bool mobile_enabled = false;
  std::uint16_t mobile_port = 7422;
  std::string cloud_server_url;
  bool onboarding_done = false;

  bool operator==(const AppSettings&) const = default;
};

// Record defaults: one default news source.
AppSettings default_settings();

// Reads "settings.json" key by key; never fails (a missing or mistyped value keeps its default).
AppSettings load_settings(const AppHandle& app);

// Writes every key but `paused`, then saves.
Status store_settings(const AppHandle& app, const AppSettings& s);

// load -> change -> store, serialised against every other settings sequence.
Status update_settings(const AppHandle& app, const std::function<void(AppSettings&)>& change);

// The interface theme, kept beside the settings in the same file.
std::string load_theme(const AppHandle& app);
Status store_theme(const AppHandle& app, std::string_view mode);

}  // namespace crest::app
