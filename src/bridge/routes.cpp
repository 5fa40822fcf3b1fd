// Status, snapshot, orders and markets: read-only views of the desktop for the paired device.
#include <map>

#include "app/settings.h"
#include "bridge/counters.h"
#include "bridge/pairing.h"
#include "bridge/routes.h"
#include "broker/platform.h"
#include "broker/records_json.h"
#include "commands/broker.h"
#include "commands/instruments.h"
#include "json/codec.h"
#include "json/number_text.h"
#include "market/state.h"
#include "util/clock.h"
#include "watcher/rules_codec.h"
#include "watcher/store.h"

namespace crest::bridge {

namespace {

std::string iso_utc_now() {
  auto text = json::rfc3339_ms(util::now_ms());  // "...T03:04:05.678Z": whole seconds wanted
  if (text.size() > 5) text.replace(text.size() - 5, 5, "Z");
  return text;
}

OJson number_or_null(double v) { return std::isfinite(v) ? OJson(v) : OJson(nullptr); }
OJson opt_number(const std::optional<double>& v) { return v ? number_or_null(*v) : OJson(nullptr); }

}  // namespace

Route bridge_status(app::AppHandle app, const Request& req) {
  if (!request_authorised(req)) co_return unauthorized();
  auto lps = broker::platform_names(broker::enabled_platforms(app::load_settings(app)));
  std::uint64_t active = 0;
  if (auto rules = watcher::rules_snapshot())
    for (const auto& r : **rules) active += r.active ? 1 : 0;
  const auto uptime = (static_cast<std::int64_t>(util::now_ms()) - static_cast<std::int64_t>(bridge_started_at())) / 1000;
  json::Writer w(false, 128);
  w.begin_object();
  w.key("active_rules");
  w.integer(active);
  w.key("connected_lps");
  w.begin_array();
  for (const auto& n : lps) w.string(n);
  w.end_array();
  w.key("last_heartbeat_at");
  w.null();
  w.key("live_dropped");
  w.integer(live_dropped_count());
  w.key("uptime");
  w.integer(std::int64_t{uptime});
  w.key("version");
  w.string(kVersion);
  w.end_object();
  co_return json_reply(w.take());
}

Route bridge_snapshot(app::AppHandle app, const Request& req) {
  if (!request_authorised(req)) co_return unauthorized();
  const auto settings = app::load_settings(app);
  const auto enabled = broker::enabled_platforms(settings);
  const auto lps = broker::platform_names(enabled);
  const auto active_lp = broker::first_enabled_platform(enabled);
  std::vector<watcher::Rule> rules = watcher::load_rules().value_or(std::vector<watcher::Rule>{});

  struct Lp {
    std::map<std::string, double> balances;
    OJson positions = OJson::array();
  };
  std::map<std::string, Lp> per_lp;
  for (const auto& n : lps) per_lp[n];
  for (const auto& b : co_await commands::collect_all_balances(app)) {
    if (b.balance == 0 && b.available == 0) continue;
    per_lp[b.platform.value_or("")].balances[b.currency] = b.balance;
  }
  for (const auto& p : co_await commands::collect_all_positions(app)) {
    OJson s = OJson::object();
    s["pair"] = p.pair;
    s["side"] = p.side;
    s["size"] = number_or_null(p.size);
    s["entry"] = opt_number(p.entry);
    s["pnl_usd"] = opt_number(p.pnl_usd);
    per_lp[p.platform.value_or("")].positions.push_back(std::move(s));
  }
  std::map<std::string, std::map<std::string, market::BridgeQuote>> quotes;
  for (auto& q : market::cached_quotes()) quotes[q.pair][q.platform] = q.quote;

  OJson doc = OJson::object();
  doc["schema_version"] = 1;
  doc["written_at"] = iso_utc_now();
  doc["active_lp"] = active_lp ? OJson(std::string(broker::platform_name(*active_lp))) : OJson(nullptr);
  doc["connected_lps"] = lps;
  doc["rules"] = OJson::array();
  for (const auto& s : watcher::summarize(rules)) doc["rules"].push_back(json::to_ojson(s));
  OJson account = OJson::object();
  account["snapshot_at"] = iso_utc_now();
  account["lps"] = OJson::object();
  for (auto& [name, lp] : per_lp) {
    OJson e = OJson::object();
    e["balances"] = OJson::object();
    for (auto& [cur, v] : lp.balances) e["balances"][cur] = number_or_null(v);
    e["positions"] = std::move(lp.positions);
    account["lps"][name] = std::move(e);
  }
  doc["account_snapshot"] = std::move(account);
  OJson market = OJson::object();
  market["quotes_at"] = iso_utc_now();
  for (auto& [pair, venues] : quotes) {
    OJson per = OJson::object();
    for (auto& [venue, q] : venues) {
      OJson pq = OJson::object();
      pq["bid"] = number_or_null(q.bid);
      pq["ask"] = number_or_null(q.ask);
      pq["ts"] = q.ts;
      per[venue] = std::move(pq);
    }
    market[pair] = std::move(per);
  }
  doc["market_quotes"] = std::move(market);
  co_return json_reply(json::dump_compact(doc));
}

Route bridge_list_orders(app::AppHandle app, const Request& req, std::optional<std::string> status) {
  if (!request_authorised(req)) co_return unauthorized();
  auto orders = co_await commands::collect_all_orders(app, status.value_or("filled"));
  co_return json_reply(json::to_compact(orders));
}

Route bridge_list_markets(app::AppHandle app, const Request& req) {
  if (!request_authorised(req)) co_return unauthorized();
  auto r = co_await commands::aggregated_instruments(app, Json::object());
  co_return json_reply(r ? std::move(*r) : std::string("[]"));
}

}  // namespace crest::bridge
