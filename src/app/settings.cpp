#include "app/settings.h"

#include <algorithm>
#include <tuple>

#include "app/kv_store.h"
#include "app/settings_codec.h"
#include "util/format.h"

namespace crest::app {

namespace {

bool is_unsigned_int(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// Tolerant reading of one stored key: taken only when it reads by the field's own JSON rules (a trusted
// source list with one bad element is ignored whole), else the field keeps its default.
template <class M>
void read_stored(const KvStore& st, std::string_view key, M& field) {
  auto v = st.get(key);
  if (!v) return;
  if (auto r = json::from_value<M>(*v)) field = std::move(*r);
}

}  // namespace

AppSettings default_settings() {
  AppSettings s;
  s.trusted_sources.push_back({"reuters", "Reuters", "reuters.com", "News", true, false});
  return s;
}

AppSettings load_settings(const AppHandle& app) {
  AppSettings s = default_settings();
  auto store = open_store(app, kSettingsFile);
  if (!store) return s;
  const auto& st = **store;
  std::apply([&](const auto&... f) { (read_stored(st, f.key, s.*(f.member)), ...); },
             json::Record<AppSettings>::fields);
  s.alerts_volume = std::clamp(s.alerts_volume, 0.0, 1.0);
  // Never written above 65535; such a value keeps its low 16 bits.
  if (auto v = st.get("mobile_port"); v && is_unsigned_int(*v) && v->get<std::uint64_t>() > 0xffff)
    s.mobile_port = static_cast<std::uint16_t>(v->get<std::uint64_t>() & 0xffff);
  return s;
}

Status store_settings(const AppHandle& app, const AppSettings& s) {
  auto store = open_store(app, kSettingsFile);
  if (!store) return fail(store.error());
  auto& st = **store;
  auto seq = st.sequence();
  // `paused` belongs to the pause flag and is never written here.
  return st.update(app, [&](Json& v) {
    v["dry_run"] = s.dry_run;
    v["max_order_usd"] = s.max_order_usd;
    v["poll_ms"] = s.poll_ms;
    v["sfox_environment"] = s.sfox_environment;
    v["ai_provider"] = s.ai_provider;
    v["trusted_sources"] = json::to_json(s.trusted_sources);
    v["exchanges_enabled"] = json::to_json(s.exchanges_enabled);
    v["alerts_popup"] = s.alerts_popup;
    v["alerts_sound"] = s.alerts_sound;
    v["alerts_volume"] = s.alerts_volume;
    v["mobile_enabled"] = s.mobile_enabled;
    v["mobile_port"] = s.mobile_port;
    v["cloud_server_url"] = s.cloud_server_url;
    v["onboarding_done"] = s.onboarding_done;
  });
}

Status update_settings(const AppHandle& app, const std::function<void(AppSettings&)>& change) {
  auto store = open_store(app, kSettingsFile);
  if (!store) return fail(store.error());
  auto seq = (*store)->sequence();
  AppSettings s = load_settings(app);
  change(s);
  return store_settings(app, s);
}

namespace {
bool valid_theme(std::string_view m) { return m == "dark" || m == "light" || m == "system"; }
}  // namespace

std::string load_theme(const AppHandle& app) {
  auto store = open_store(app, kSettingsFile);
  if (!store) return "system";
  auto v = (*store)->get("theme");
  if (v && v->is_string() && valid_theme(v->get_ref<const std::string&>())) return v->get<std::string>();
  return "system";
}

Status store_theme(const AppHandle& app, std::string_view mode) {
  if (!valid_theme(mode)) return fail(util::format("invalid theme mode: {}", mode));
  auto store = open_store(app, kSettingsFile);
  if (!store) return fail(store.error());
  auto seq = (*store)->sequence();
  return (*store)->set(app, "theme", std::string(mode));
}

}  // namespace crest::app
