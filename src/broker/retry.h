#pragma once
// The retry rule around balance and price reads, and the per-attempt time-out that goes with it.
//
//   auto attempt = [adapter, pair] {
//     auto call = [adapter, pair] { return adapter->fetch_ticker(pair); };
//     return with_timeout<Ticker>(retry_timings().price_timeout, std::string(kPriceTimeoutText), call);
//   };
//   auto r = co_await with_retry(2, attempt);
//
// or simply `co_await ticker_with_retry(adapter, pair)` / `balances_with_retry(adapter)`.
// Pass the operations as named locals, never as lambdas written inside a co_await expression (GCC 12
// destroys such temporaries twice). The operation passed to either must own what it uses (copies, shared handles): an abandoned attempt
// keeps running until its cancellation lands, after its caller has moved on.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "broker/broker.h"
#include "util/result.h"

namespace crest::broker {

inline constexpr unsigned kReadAttempts = 2;
inline constexpr std::string_view kBalanceTimeoutText = "balance request timed out";
inline constexpr std::string_view kPriceTimeoutText = "price request timed out";

struct RetryTimings {
  std::chrono::milliseconds balance_timeout{12000};
  std::chrono::milliseconds price_timeout{8000};
  std::chrono::milliseconds pause_unit{250};  // pause after failed attempt n: n × this
};

// The process-wide timings; tests shorten them with ScopedRetryTimings.
RetryTimings retry_timings();
void set_retry_timings(std::optional<RetryTimings> t);  // nullopt: the real values again

class ScopedRetryTimings {
 public:
  explicit ScopedRetryTimings(RetryTimings t) { set_retry_timings(t); }
  ~ScopedRetryTimings() { set_retry_timings(std::nullopt); }
  ScopedRetryTimings(const ScopedRetryTimings&) = delete;
  ScopedRetryTimings& operator=(const ScopedRetryTimings&) = delete;
};

// Whether a failure is worth a second attempt: the lower-cased text holds "timed out", "timeout",
// "sending request", "decoding response body" or "connection".
bool is_transient_error(std::string_view text);

// An asynchronous pause that suspends only the calling task.
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds d);

namespace detail {

template <class F>
using attempt_value_t = typename std::invoke_result_t<F&>::value_type::value_type;

template <class T>
struct AttemptRace {
  explicit AttemptRace(boost::asio::strand<boost::asio::any_io_executor> s) : strand(s), timer(s) {}
  boost::asio::strand<boost::asio::any_io_executor> strand;
  boost::asio::steady_timer timer;
  boost::asio::cancellation_signal cancel;
  std::optional<Result<T>> result;
  bool settled = false;  // the waiter has taken a result or given up; later replies are ignored
};

template <class T>
boost::asio::awaitable<Result<T>> await_race(std::shared_ptr<AttemptRace<T>> race, std::chrono::milliseconds limit,
                                             std::string timeout_text) {
  if (!race->result) {
    race->timer.expires_after(limit);
    boost::system::error_code ec;
    co_await race->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  race->settled = true;
  if (race->result) co_return std::move(*race->result);
  // Abandon the attempt: its pending request is cancelled, not awaited.
  race->cancel.emit(boost::asio::cancellation_type::terminal);
  co_return fail(std::move(timeout_text));
}

inline std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace detail

// Races one attempt against a deadline of `limit`. The attempt runs as its own task; when the deadline
// wins it is cancelled at once (its socket operations abort) and any later result is dropped.
template <class T, class F>
boost::asio::awaitable<Result<T>> with_timeout(std::chrono::milliseconds limit, std::string timeout_text, F attempt) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  auto race = std::make_shared<detail::AttemptRace<T>>(strand);
  asio::co_spawn(strand, std::move(attempt),
                 asio::bind_cancellation_slot(
                     race->cancel.slot(), asio::bind_executor(strand, [race](std::exception_ptr e, Result<T> r) {
                       if (race->settled) return;
                       if (e) race->result.emplace(fail(detail::exception_text(e)));
                       else race->result.emplace(std::move(r));
                       race->timer.cancel();
                     })));
  co_return co_await asio::co_spawn(strand, detail::await_race<T>(race, limit, std::move(timeout_text)),
                                    asio::use_awaitable);
}

// Runs `op` (a fresh attempt per call) up to `max_attempts` times while it fails with a transient
// error, pausing n × pause_unit after failed attempt n. Gives the first success or the last error.
template <class F>
auto with_retry(unsigned max_attempts, F op) -> boost::asio::awaitable<Result<detail::attempt_value_t<F>>> {
  const auto unit = retry_timings().pause_unit;
  for (unsigned n = 1;; ++n) {
    auto r = co_await op();
    if (r) co_return r;
    if (n >= max_attempts || !is_transient_error(r.error())) co_return r;
    co_await pause_for(unit * n);
  }
}

// The balance and price reads as every caller makes them: 2 attempts, 12 s / 8 s each.
Task<std::vector<Balance>> balances_with_retry(BrokerPtr adapter);
Task<Ticker> ticker_with_retry(BrokerPtr adapter, std::string pair);

}  // namespace crest::broker
