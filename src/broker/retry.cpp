#include "broker/retry.h"

#include <array>
#include <mutex>

#include "broker/text_case.h"

namespace crest::broker {

namespace {
std::mutex g_mu;
std::optional<RetryTimings> g_timings;
}  // namespace

RetryTimings retry_timings() {
  std::lock_guard lock(g_mu);
  return g_timings.value_or(RetryTimings{});
}

void set_retry_timings(std::optional<RetryTimings> t) {
  std::lock_guard lock(g_mu);
  g_timings = t;
}

bool is_transient_error(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kMarkers = {"timed out", "timeout", "sending request",
                                                               "decoding response body", "connection"};
  // The markers are ASCII, so ASCII lower-casing finds exactly what full lower-casing would.
  std::string lower = ascii_lower(text);
  for (auto m : kMarkers)
    if (lower.find(m) != std::string::npos) return true;
  return false;
}

boost::asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

Task<std::vector<Balance>> balances_with_retry(BrokerPtr adapter) {
  const auto limit = retry_timings().balance_timeout;
  // Named, not a temporary inside co_await (GCC 12 destroys such temporaries twice).
  auto attempt = [adapter, limit] {
    auto call = [adapter] { return adapter->fetch_balances(); };
    return with_timeout<std::vector<Balance>>(limit, std::string(kBalanceTimeoutText), std::move(call));
  };
  co_return co_await with_retry(kReadAttempts, std::move(attempt));
}

Task<Ticker> ticker_with_retry(BrokerPtr adapter, std::string pair) {
  const auto limit = retry_timings().price_timeout;
  auto attempt = [adapter, pair = std::move(pair), limit] {
    auto call = [adapter, pair] { return adapter->fetch_ticker(pair); };
    return with_timeout<Ticker>(limit, std::string(kPriceTimeoutText), std::move(call));
  };
  co_return co_await with_retry(kReadAttempts, std::move(attempt));
}

}  // namespace crest::broker
