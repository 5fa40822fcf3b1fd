#pragma once
// Session launch and runner: account workers in parallel, sells then buys scaled to what the sells
// raised, abort, "rebalance-event" for every order, account and the session's end.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "portfolio/plan.h"
#include "portfolio/session.h"

namespace crest::portfolio {

inline constexpr std::string_view kRebalanceEvent = "rebalance-event";

// The running session, shared by its task and its account workers.
struct LiveSession {
  std::mutex mu;
  RebalanceSession session;
};
using LivePtr = std::shared_ptr<LiveSession>;

// Checks the request, stores the new session, starts its task and answers its id at once. Refused while
// trading is paused, and when two plans name the same account. The event watcher and the assistant's
// tools call this too.
Result<std::string> start_rebalance(const app::AppHandle& app, const std::string& template_id,
                                    std::vector<AccountPlan> plans, const std::optional<std::string>& strategy);

// Completes and stores the session, then starts run_rebalance_session in the background.
void launch_rebalance_session(const app::AppHandle& app, RebalanceSession session, std::vector<AccountPlan> plans);
boost::asio::awaitable<void> run_rebalance_session(app::AppHandle app, LivePtr live, std::vector<AccountPlan> plans,
                                                   std::filesystem::path log_path);

void abort_rebalance(std::string_view session_id);
bool is_session_aborted(std::string_view session_id);

// "rb_" + milliseconds; a later millisecond when this one was already given out.
std::string next_session_id();
// Whether the session's task is running in this process (launched and not yet ended).
bool is_session_running(std::string_view session_id);
// The running session as its workers have it now; none once its task has ended.
std::optional<RebalanceSession> running_session_copy(std::string_view session_id);

AccountResult account_result_from_plan(const AccountPlan& plan);
struct FinalAllocations {
  std::vector<AllocationActual> list;
  double max_drift = 0;
  double fees = 0;
};
FinalAllocations compute_final_allocations(const AccountPlan& plan, const AccountResult& account);
// "partial" while a leg is queued, submitted, partial or failed; else "complete".
std::string account_status_after_retry(const AccountResult& account);

struct RebalanceEvent {
  std::string session_id;
  std::string kind;  // order_update, account_update, session_update
  std::optional<std::string> platform;
  std::optional<OrderRecord> order;
  std::optional<std::string> account_status;
  std::optional<std::string> session_status;
  std::optional<std::string> message;
  std::int64_t ts = 0;
};
std::string write_rebalance_event(const RebalanceEvent& e);
void emit_rebalance_event(const app::AppHandle& app, RebalanceEvent e);

}  // namespace crest::portfolio
