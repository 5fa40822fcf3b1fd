#pragma once
// The sync document: the desktop's one summary of its state for remote viewers (the cloud copy and the
// bridge's "/snapshot"), gathered afresh on every build.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "broker/platform.h"
#include "broker/records.h"
#include "market/state.h"
#include "util/result.h"
#include "watcher/rules.h"

namespace crest::sync {

struct PairQuote {
  double bid = 0;
  double ask = 0;
  std::int64_t ts = 0;
};

struct PositionSummary {
  std::string pair;
  std::string side;
  double size = 0;
  std::optional<double> entry;
  std::optional<double> pnl_usd;
};

struct LpSnapshot {
  std::map<std::string, double> balances;  // currency -> total
  std::vector<PositionSummary> positions;
};

struct AccountSnapshot {
  std::string snapshot_at;
  std::map<std::string, LpSnapshot> lps;
};

struct MarketQuotes {
  std::string quotes_at;
  std::map<std::string, std::map<std::string, PairQuote>> pairs;  // pair -> venue -> quote
};

struct SyncSnapshot {
  std::uint32_t schema_version = 1;
  std::string written_at;
  std::optional<std::string> active_lp;
  std::vector<std::string> connected_lps;
  std::vector<watcher::RuleSummary> rules;
  AccountSnapshot account_snapshot;
  MarketQuotes market_quotes;
};

// The current UTC time from the process clock, "%Y-%m-%dT%H:%M:%SZ".
std::string format_iso_utc();

// What one build gathered, before it is put together.
struct SnapshotSources {
  std::vector<broker::Platform> enabled;  // identifier order
  std::vector<watcher::Rule> rules;
  std::vector<broker::Balance> balances;
  std::vector<broker::Position> positions;
  std::vector<market::CachedQuote> quotes;
};

// Puts the document together and stamps its three times.
SyncSnapshot assemble_snapshot(const SnapshotSources& sources);

// Settings, enabled venues, rules (an unreadable file gives none), every enabled venue's balances and
// positions, and the latest-ticker cache. Never fails.
boost::asio::awaitable<SyncSnapshot> build_sync_snapshot(app::AppHandle app);

// Compact, keys in declaration order (the bridge's reply).
std::string snapshot_to_text(const SyncSnapshot& doc);
// Compact, every object's keys in ascending byte order (the cloud upload).
std::string snapshot_to_sorted_text(const SyncSnapshot& doc);

}  // namespace crest::sync
