#include "sync/mod.h"

#include <ctime>

#include "app/settings.h"
#include "commands/broker.h"
#include "json/codec.h"
#include "util/clock.h"
#include "watcher/store.h"

namespace crest::sync {

namespace {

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

std::string snapshot_to_sorted_text(const SyncSnapshot& doc) {
  // Written straight from the records, every object's keys in ascending byte order: the same bytes as a
  // generic JSON value of the document would give, without building one.
  json::Writer w(false, 256 + doc.rules.size() * 96 + doc.market_quotes.pairs.size() * 96);
  w.begin_object();
  w.key("account_snapshot");
  w.begin_object();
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
      w.key("entry");
      write_opt(w, p.entry);
      w.key("pair");
      w.string(p.pair);
      w.key("pnl_usd");
      write_opt(w, p.pnl_usd);
      w.key("side");
      w.string(p.side);
      w.key("size");
      w.number(p.size);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_object();
  w.key("snapshot_at");
  w.string(doc.account_snapshot.snapshot_at);
  w.end_object();
  w.key("active_lp");
  if (doc.active_lp) w.string(*doc.active_lp);
  else w.null();
  w.key("connected_lps");
  w.begin_array();
  for (const auto& id : doc.connected_lps) w.string(id);
  w.end_array();
  w.key("market_quotes");
  w.begin_object();
  // "quotes_at" takes its place among the pair keys.
  bool stamped = false;
  auto stamp = [&] {
    w.key("quotes_at");
    w.string(doc.market_quotes.quotes_at);
    stamped = true;
  };
  for (const auto& [pair, venues] : doc.market_quotes.pairs) {
    if (!stamped && pair > "quotes_at") stamp();
    if (pair == "quotes_at") continue;  // the time stamp holds this key
    w.key(pair);
    w.begin_object();
    for (const auto& [venue, q] : venues) {
      w.key(venue);
      w.begin_object();
      w.key("ask");
      w.number(q.ask);
      w.key("bid");
      w.number(q.bid);
      w.key("ts");
      w.integer(q.ts);
      w.end_object();
    }
    w.end_object();
  }
  if (!stamped) stamp();
  w.end_object();
  w.key("rules");
  w.begin_array();
  for (const auto& r : doc.rules) {
    w.begin_object();
    w.key("active");
    w.boolean(r.active);
    w.key("id");
    w.string(r.id);
    w.key("name");
    w.string(r.name);
    w.key("type");
    w.string(r.type);
    w.key("updated_at");
    w.integer(r.updated_at);
    w.end_object();
  }
  w.end_array();
  w.key("schema_version");
  w.integer(static_cast<std::uint64_t>(doc.schema_version));
  w.key("written_at");
  w.string(doc.written_at);
  w.end_object();
  return w.take();
}

}  // namespace crest::sync
