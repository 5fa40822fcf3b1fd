#include "sync/mod.h"

#include <ctime>

#include "app/settings.h"
#include "commands/broker.h"
#include "json/codec.h"
#include "util/clock.h"
#include "watcher/rules_codec.h"
#include "watcher/store.h"

namespace crest::sync {

namespace {

Json opt_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

void write_opt(json::Writer& w, const std::optional<double>& v) {
  if (v) w.number(*v);
  else w.null();
}

}  // namespace

std::string format_iso_utc() {
  std::time_t secs = static_cast<std::time_t>(util::now_ms() / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

SyncSnapshot assemble_snapshot(const SnapshotSources& src) {
  SyncSnapshot doc;
  for (auto p : src.enabled) doc.connected_lps.emplace_back(broker::platform_name(p));
  for (auto p : src.enabled)
    if (p != broker::Platform::SfoxStaging) {
      doc.active_lp = std::string(broker::platform_name(p));
      break;
    }
  if (!doc.active_lp && !src.enabled.empty()) doc.active_lp = std::string(broker::platform_name(src.enabled.front()));

  doc.rules = watcher::summarize(src.rules);

  auto& lps = doc.account_snapshot.lps;
  for (const auto& id : doc.connected_lps) lps.try_emplace(id);
  for (const auto& b : src.balances) {
    // A NaN compares unequal to 0, so it counts as a held balance.
    if ((b.balance == 0 && b.available == 0) || !b.platform) continue;
    lps[*b.platform].balances[b.currency] = b.balance;
  }
  for (const auto& p : src.positions) {
    if (!p.platform) continue;
    lps[*p.platform].positions.push_back({p.pair, p.side, p.size, p.entry, p.pnl_usd});
  }
  for (const auto& q : src.quotes)
    doc.market_quotes.pairs[q.pair][q.platform] = {q.quote.bid, q.quote.ask, static_cast<std::int64_t>(q.quote.ts)};

  doc.written_at = format_iso_utc();
  doc.account_snapshot.snapshot_at = format_iso_utc();
  doc.market_quotes.quotes_at = format_iso_utc();
  doc.schema_version = 1;
  return doc;
}

boost::asio::awaitable<SyncSnapshot> build_sync_snapshot(app::AppHandle app) {
  SnapshotSources src;
  src.enabled = broker::enabled_platforms(app::load_settings(app));
  if (auto rules = watcher::load_rules()) src.rules = std::move(*rules);
  src.balances = co_await commands::collect_all_balances(app);
  src.positions = co_await commands::collect_all_positions(app);
  src.quotes = bridge::cached_quotes();
  co_return assemble_snapshot(src);
}

std::string snapshot_to_text(const SyncSnapshot& doc) {
  json::Writer w(false, 256 + doc.rules.size() * 96 + doc.market_quotes.pairs.size() * 96);
  w.begin_object();
  w.key("schema_version");
  w.integer(static_cast<std::uint64_t>(doc.schema_version));
  w.key("written_at");
  w.string(doc.written_at);
  w.key("active_lp");
  if (doc.active_lp) w.string(*doc.active_lp);
  else w.null();
  w.key("connected_lps");
  w.begin_array();
  for (const auto& id : doc.connected_lps) w.string(id);
  w.end_array();
  w.key("rules");
  w.begin_array();
  for (const auto& r : doc.rules) {
    w.begin_object();
    w.key("id");
    w.string(r.id);
    w.key("name");
    w.string(r.name);
    w.key("active");
    w.boolean(r.active);
    w.key("type");
    w.string(r.type);
    w.key("updated_at");
    w.integer(r.updated_at);
    w.end_object();
  }
  w.end_array();
  w.key("account_snapshot");
  w.begin_object();
  w.key("snapshot_at");
  w.string(doc.account_snapshot.snapshot_at);
  w.key("lps");
  w.begin_object();
  for (const auto& [venue, lp] : doc.account_snapshot.lps) {
    w.key(venue);
    w.begin_object();
    w.key("balances");
    w.begin_object();
    for (const auto& [currency, amount] : lp.balances) {
      w.key(currency);
      w.number(amount);
    }
    w.end_object();
    w.key("positions");
    w.begin_array();
    for (const auto& p : lp.positions) {
      w.begin_object();
      w.key("pair");
      w.string(p.pair);
      w.key("side");
      w.string(p.side);
      w.key("size");
      w.number(p.size);
      w.key("entry");
      write_opt(w, p.entry);
      w.key("pnl_usd");
      write_opt(w, p.pnl_usd);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_object();
  w.end_object();
  w.key("market_quotes");
  w.begin_object();
  w.key("quotes_at");
  w.string(doc.market_quotes.quotes_at);
  for (const auto& [pair, venues] : doc.market_quotes.pairs) {
    w.key(pair);
    w.begin_object();
    for (const auto& [venue, q] : venues) {
      w.key(venue);
      w.begin_object();
      w.key("bid");
      w.number(q.bid);
      w.key("ask");
      w.number(q.ask);
      w.key("ts");
      w.integer(q.ts);
      w.end_object();
    }
    w.end_object();
  }
  w.end_object();
  w.end_object();
  return w.take();
}

Json snapshot_to_json(const SyncSnapshot& doc) {
  Json out = Json::object();
  out["schema_version"] = doc.schema_version;
  out["written_at"] = doc.written_at;
  out["active_lp"] = doc.active_lp ? Json(*doc.active_lp) : Json(nullptr);
  out["connected_lps"] = doc.connected_lps;
  Json rules = Json::array();
  for (const auto& r : doc.rules) rules.push_back(json::to_json(r));
  out["rules"] = std::move(rules);

  Json lps = Json::object();
  for (const auto& [venue, lp] : doc.account_snapshot.lps) {
    Json balances = Json::object();
    for (const auto& [currency, amount] : lp.balances) balances[currency] = amount;
    Json positions = Json::array();
    for (const auto& p : lp.positions)
      positions.push_back(
          {{"pair", p.pair}, {"side", p.side}, {"size", p.size}, {"entry", opt_number(p.entry)}, {"pnl_usd", opt_number(p.pnl_usd)}});
    lps[venue] = {{"balances", std::move(balances)}, {"positions", std::move(positions)}};
  }
  out["account_snapshot"] = {{"snapshot_at", doc.account_snapshot.snapshot_at}, {"lps", std::move(lps)}};

  Json quotes = Json::object();
  quotes["quotes_at"] = doc.market_quotes.quotes_at;
  for (const auto& [pair, venues] : doc.market_quotes.pairs) {
    Json by_venue = Json::object();
    for (const auto& [venue, q] : venues) by_venue[venue] = {{"bid", q.bid}, {"ask", q.ask}, {"ts", q.ts}};
    quotes[pair] = std::move(by_venue);
  }
  out["market_quotes"] = std::move(quotes);
  return out;
}

}  // namespace crest::sync
