#include "sync/mod.h"

#include <ctime>

#include "app/settings.h"
#include "commands/broker.h"
#include "sync/snapshot_codec.h"
#include "util/clock.h"
#include "watcher/store.h"

namespace crest::sync {

namespace {

std::size_t text_size_hint(const SyncSnapshot& doc) {
  return 256 + doc.rules.size() * 96 + doc.market_quotes.pairs.size() * 96;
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
  if (auto active = broker::first_enabled_platform(src.enabled)) doc.active_lp = std::string(broker::platform_name(*active));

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
  src.quotes = market::cached_quotes();
  co_return assemble_snapshot(src);
}

std::string snapshot_to_text(const SyncSnapshot& doc) { return json::to_compact(doc, text_size_hint(doc)); }

std::string snapshot_to_sorted_text(const SyncSnapshot& doc) {
  // Straight from the records: the same bytes as a sorted generic JSON value of the document, without one.
  return json::to_sorted_compact(doc, text_size_hint(doc));
}

}  // namespace crest::sync
