#include "app/settings.h"

#include <algorithm>
#include <array>

#include "app/kv_store.h"
#include "util/format.h"

namespace crest::app {

namespace {

const char* json_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number with a fraction or exponent";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value";
  }
}

std::string type_error(std::string_view key, std::string_view expected, const Json& v) {
  return util::format("{}: expected {}, found {}", key, expected, json_word(v));
}

bool is_unsigned_int(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

constexpr std::array<std::string_view, 15> kKeys = {
    "paused",         "dry_run",         "max_order_usd", "poll_ms",      "sfox_environment",
    "ai_provider",    "trusted_sources", "exchanges_enabled", "alerts_popup", "alerts_sound",
    "alerts_volume",  "mobile_enabled",  "mobile_port",   "cloud_server_url", "onboarding_done"};

constexpr std::array<std::string_view, 6> kSourceKeys = {"id", "label", "url", "category", "enabled", "custom"};

// Strict reading of one field of the argument form; index is the field's position. The field is
// changed only when the value reads.
Status read_field(AppSettings& s, std::size_t index, const Json& v) {
  auto key = kKeys[index];
  auto boolean = [&](bool& out) -> Status {
    if (!v.is_boolean()) return fail(type_error(key, "a boolean", v));
    out = v.get<bool>();
    return {};
  };
  auto number = [&](double& out) -> Status {
    if (!v.is_number()) return fail(type_error(key, "a number", v));
    out = v.get<double>();
    return {};
  };
  auto string = [&](std::string& out) -> Status {
    if (!v.is_string()) return fail(type_error(key, "a string", v));
    out = v.get<std::string>();
    return {};
  };
  switch (index) {
    case 0: return boolean(s.paused);
    case 1: return boolean(s.dry_run);
    case 2: return number(s.max_order_usd);
    case 3:
      if (!is_unsigned_int(v)) return fail(type_error(key, "an integer from 0 to 18446744073709551615", v));
      s.poll_ms = v.get<std::uint64_t>();
      return {};
    case 4: return string(s.sfox_environment);
    case 5: return string(s.ai_provider);
    case 6: {
      if (!v.is_array()) return fail(type_error(key, "an array of trusted sources", v));
      std::vector<TrustedSource> list;
      for (std::size_t i = 0; i < v.size(); ++i) {
        auto src = trusted_source_from_json(v[i]);
        if (!src) return fail(util::format("{}[{}]: {}", key, i, src.error()));
        list.push_back(std::move(*src));
      }
      s.trusted_sources = std::move(list);
      return {};
    }
    case 7: {
      if (!v.is_object()) return fail(type_error(key, "an object of booleans", v));
      std::map<std::string, bool> m;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!it->is_boolean()) return fail(type_error(util::format("{}.{}", key, it.key()), "a boolean", *it));
        m[it.key()] = it->get<bool>();
      }
      s.exchanges_enabled = std::move(m);
      return {};
    }
    case 8: return boolean(s.alerts_popup);
    case 9: return boolean(s.alerts_sound);
    case 10: return number(s.alerts_volume);
    case 11: return boolean(s.mobile_enabled);
    case 12:
      if (!is_unsigned_int(v)) return fail(type_error(key, "an integer from 0 to 65535", v));
      if (v.get<std::uint64_t>() > 65535)
        return fail(util::format("{}: {} is out of range 0 to 65535", key, v.get<std::uint64_t>()));
      s.mobile_port = static_cast<std::uint16_t>(v.get<std::uint64_t>());
      return {};
    case 13: return string(s.cloud_server_url);
    case 14: return boolean(s.onboarding_done);
  }
  return {};
}

// Tolerant reading of one stored key: a value of another type leaves the default.
void read_stored(AppSettings& s, std::size_t index, const Json& v) {
  switch (index) {
    case 2:
      if (v.is_number()) s.max_order_usd = v.get<double>();
      return;
    case 3:
      if (is_unsigned_int(v)) s.poll_ms = v.get<std::uint64_t>();
      return;
    case 6: {
      if (!v.is_array()) return;
      std::vector<TrustedSource> list;
      for (const auto& e : v) {
        auto src = trusted_source_from_json(e);
        if (!src) return;  // one bad element: the whole stored list is ignored
        list.push_back(std::move(*src));
      }
      s.trusted_sources = std::move(list);
      return;
    }
    case 10:
      if (v.is_number()) s.alerts_volume = std::clamp(v.get<double>(), 0.0, 1.0);
      return;
    case 12:
      // Never written above 65535; such a value keeps its low 16 bits.
      if (is_unsigned_int(v)) s.mobile_port = static_cast<std::uint16_t>(v.get<std::uint64_t>() & 0xffff);
      return;
    default:
      // read_field changes the field only when the value reads.
      (void)read_field(s, index, v);
      return;
  }
}

OJson source_to_json(const TrustedSource& t) {
  OJson o = OJson::object();
  o["id"] = t.id;
  o["label"] = t.label;
  o["url"] = t.url;
  o["category"] = t.category;
  o["enabled"] = t.enabled;
  o["custom"] = t.custom;
  return o;
}

OJson sources_json(const std::vector<TrustedSource>& list) {
  OJson a = OJson::array();
  for (const auto& t : list) a.push_back(source_to_json(t));
  return a;
}

OJson enabled_json(const std::map<std::string, bool>& m) {
  OJson o = OJson::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

Json to_plain(const OJson& o) { return Json::parse(o.dump()); }

}  // namespace

AppSettings default_settings() {
  AppSettings s;
  s.trusted_sources.push_back({"reuters", "Reuters", "reuters.com", "News", true, false});
  return s;
}

Result<TrustedSource> trusted_source_from_json(const Json& v) {
  TrustedSource t;
  std::string* strings[] = {&t.id, &t.label, &t.url, &t.category};
  auto take = [&](std::size_t i, const Json& e) -> Status {
    if (i < 4) {
      if (!e.is_string()) return fail(type_error(kSourceKeys[i], "a string", e));
      *strings[i] = e.get<std::string>();
    } else {
      if (!e.is_boolean()) return fail(type_error(kSourceKeys[i], "a boolean", e));
      (i == 4 ? t.enabled : t.custom) = e.get<bool>();
    }
    return {};
  };
  if (v.is_object()) {
    for (std::size_t i = 0; i < kSourceKeys.size(); ++i) {
      auto it = v.find(kSourceKeys[i]);
      if (it == v.end()) {
        if (i == 5) break;
        return fail(util::format("missing field `{}`", kSourceKeys[i]));
      }
      if (auto st = take(i, *it); !st) return fail(st.error());
    }
    return t;
  }
  if (v.is_array()) {
    if (v.size() > kSourceKeys.size())
      return fail(util::format("expected at most {} values, found {}", kSourceKeys.size(), v.size()));
    if (v.size() < 5) return fail(util::format("missing field `{}`", kSourceKeys[v.size()]));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto st = take(i, v[i]); !st) return fail(st.error());
    return t;
  }
  return fail(util::format("expected a trusted source object, found {}", json_word(v)));
}

Result<AppSettings> settings_from_arg(const Json& v) {
  AppSettings s;  // argument defaults: the record defaults without the news source
  if (v.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = v.find(kKeys[i]);
      if (it == v.end()) continue;
      if (auto st = read_field(s, i, *it); !st) return fail(st.error());
    }
    return s;
  }
  if (v.is_array()) {
    if (v.size() > kKeys.size())
      return fail(util::format("expected at most {} settings values, found {}", kKeys.size(), v.size()));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto st = read_field(s, i, v[i]); !st) return fail(st.error());
    return s;
  }
  return fail(util::format("expected a settings object, found {}", json_word(v)));
}

OJson settings_to_json(const AppSettings& s) {
  OJson o = OJson::object();
  o["paused"] = s.paused;
  o["dry_run"] = s.dry_run;
  o["max_order_usd"] = s.max_order_usd;
  o["poll_ms"] = s.poll_ms;
  o["sfox_environment"] = s.sfox_environment;
  o["ai_provider"] = s.ai_provider;
  o["trusted_sources"] = sources_json(s.trusted_sources);
  o["exchanges_enabled"] = enabled_json(s.exchanges_enabled);
  o["alerts_popup"] = s.alerts_popup;
  o["alerts_sound"] = s.alerts_sound;
  o["alerts_volume"] = s.alerts_volume;
  o["mobile_enabled"] = s.mobile_enabled;
  o["mobile_port"] = s.mobile_port;
  o["cloud_server_url"] = s.cloud_server_url;
  o["onboarding_done"] = s.onboarding_done;
  return o;
}

AppSettings load_settings(const AppHandle& app) {
  AppSettings s = default_settings();
  auto store = open_store(app, kSettingsFile);
  if (!store) return s;
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (auto v = (*store)->get(kKeys[i])) read_stored(s, i, *v);
  return s;
}

Status store_settings(const AppHandle& app, const AppSettings& s) {
  auto store = open_store(app, kSettingsFile);
  if (!store) return fail(store.error());
  auto& st = **store;
  auto seq = st.sequence();
  // `paused` belongs to the pause flag and is never written here.
  st.set("dry_run", s.dry_run);
  st.set("max_order_usd", s.max_order_usd);
  st.set("poll_ms", s.poll_ms);
  st.set("sfox_environment", s.sfox_environment);
  st.set("ai_provider", s.ai_provider);
  st.set("trusted_sources", to_plain(sources_json(s.trusted_sources)));
  st.set("exchanges_enabled", to_plain(enabled_json(s.exchanges_enabled)));
  st.set("alerts_popup", s.alerts_popup);
  st.set("alerts_sound", s.alerts_sound);
  st.set("alerts_volume", s.alerts_volume);
  st.set("mobile_enabled", s.mobile_enabled);
  st.set("mobile_port", s.mobile_port);
  st.set("cloud_server_url", s.cloud_server_url);
  st.set("onboarding_done", s.onboarding_done);
  return st.save();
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
  (*store)->set("theme", std::string(mode));
  return (*store)->save();
}

}  // namespace crest::app
