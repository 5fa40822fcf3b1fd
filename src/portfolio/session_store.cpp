#include "portfolio/session_store.h"

#include <algorithm>

#include "portfolio/json_file.h"
#include "portfolio/session_codec.h"

namespace crest::portfolio {

std::vector<RebalanceSession> load_rebalance_sessions(const app::AppHandle& app) {
  return load_list<RebalanceSession>(app, kSessionsFile);
}

std::optional<RebalanceSession> get_rebalance_session_by_id(const app::AppHandle& app, std::string_view id) {
  for (auto& s : load_rebalance_sessions(app))
    if (s.id == id) return std::move(s);
  return std::nullopt;
}

Status save_rebalance_session(const app::AppHandle& app, RebalanceSession session) {
  make_finite(session);
  return change_list<RebalanceSession>(app, kSessionsFile, [&](std::vector<RebalanceSession>& list) -> Status {
    auto same = std::find_if(list.begin(), list.end(), [&](const RebalanceSession& s) { return s.id == session.id; });
    if (same != list.end()) *same = std::move(session);
    else list.insert(list.begin(), std::move(session));
    std::stable_sort(list.begin(), list.end(), [](const RebalanceSession& a, const RebalanceSession& b) {
      return a.started_at > b.started_at;
    });
    if (list.size() > kMaxSessions) list.resize(kMaxSessions);
    return {};
  });
}

}  // namespace crest::portfolio
