#pragma once
// "rebalance_sessions.json": sessions newest first (by started_at), at most 100.
#include <optional>
#include <string_view>
#include <vector>

#include "app/host.h"
#include "portfolio/session.h"
#include "util/result.h"

namespace crest::portfolio {

inline constexpr std::string_view kSessionsFile = "rebalance_sessions.json";
inline constexpr std::size_t kMaxSessions = 100;

// The stored list in file order; a missing, unreadable or damaged file gives an empty list.
std::vector<RebalanceSession> load_rebalance_sessions(const app::AppHandle& app);
std::optional<RebalanceSession> get_rebalance_session_by_id(const app::AppHandle& app, std::string_view id);
// Replaces the session with the same id, else inserts it; sorts, keeps the newest 100 and writes the
// file, all under the file's lock so that concurrent saves never lose each other's changes.
Status save_rebalance_session(const app::AppHandle& app, RebalanceSession session);

}  // namespace crest::portfolio
