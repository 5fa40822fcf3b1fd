// Single-venue reads: balances, prices, one price, the order book, orders and prediction markets.
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "broker/records_json.h"
#include "broker/retry.h"
#include "commands/broker.h"
#include "json/codec.h"
#include "trading/frame.h"

namespace crest::commands {

namespace asio = boost::asio;
using app::opt_string;

namespace {

// The venue and adapter of a single-venue command, from its `environment` and `platform`.
struct Target {
  broker::Platform venue;
  broker::BrokerPtr adapter;
};

Result<Target> target_of(const app::AppHandle& app, const Json& args) {
  auto environment = opt_string(args, "environment");
  auto platform = opt_string(args, "platform");
  auto venue = trading::resolve_platform(platform, environment, app);
  if (!venue) return fail(std::move(venue.error()));
  auto adapter = trading::adapter_for_platform(app, *venue);
  if (!adapter) return fail(std::move(adapter.error()));
  return Target{*venue, std::move(*adapter)};
}

template <class T>
void stamp(std::vector<T>& records, broker::Platform venue) {
  for (auto& r : records) r.platform = std::string(broker::platform_name(venue));
}

// A fetch limit: a slot is taken by sending into a channel with room for `n`, given back by taking one out.
class FetchLimit {
 public:
  FetchLimit(asio::any_io_executor ex, std::size_t n) : slots_(ex, n) {}
  asio::awaitable<void> acquire() { co_await slots_.async_send(boost::system::error_code{}, asio::use_awaitable); }
  void release() { slots_.try_receive([](boost::system::error_code) {}); }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slots_;
};

struct Permit {
  std::shared_ptr<FetchLimit> limit;
  ~Permit() { limit->release(); }
};

using PriceResult = std::pair<std::string, Result<broker::Ticker>>;

// One pair of get_prices: waits for a slot and holds it until its final result, pause included.
asio::awaitable<PriceResult> fetch_price_with_retry(std::string pair, broker::BrokerPtr adapter,
                                                    std::shared_ptr<FetchLimit> limit) {
  co_await limit->acquire();
  Permit permit{limit};
  auto r = co_await broker::ticker_with_retry(std::move(adapter), pair);
  PriceResult out(std::move(pair), std::move(r));
  co_return out;
}

}  // namespace

Cmd get_balances(app::AppHandle app, Json args) {
  auto t = target_of(app, args);
  if (!t) co_return fail(std::move(t.error()));
  auto r = co_await broker::balances_with_retry(std::move(t->adapter));
  if (!r) co_return fail(std::move(r.error()));
  stamp(*r, t->venue);
  co_return json::to_compact(*r);
}

Cmd get_prices(app::AppHandle app, Json args) {
  auto t = target_of(app, args);
  if (!t) co_return fail(std::move(t.error()));
  const auto pairs = args.at("pairs").get<std::vector<std::string>>();
  const std::size_t n = pairs.size();

  auto ex = co_await asio::this_coro::executor;
  auto tasks = asio::make_strand(ex);
  auto limit = std::make_shared<FetchLimit>(ex, 3);
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, PriceResult)>;
  auto done = std::make_shared<Done>(ex, n);
  auto stops = std::make_shared<std::vector<asio::cancellation_signal>>(n);

  // Tasks still running when the call is dropped are stopped with it.
  struct StopGuard {
    asio::strand<asio::any_io_executor> tasks;
    std::shared_ptr<std::vector<asio::cancellation_signal>> stops;
    bool finished = false;
    ~StopGuard() {
      if (finished) return;
      asio::post(tasks, [stops = stops] {
        for (auto& s : *stops) s.emit(asio::cancellation_type::terminal);
      });
    }
  } guard{tasks, stops};

  for (std::size_t i = 0; i < n; ++i) {
    auto on_done = [done, pair = pairs[i]](std::exception_ptr e, PriceResult r) {
      if (e) r = PriceResult(pair, fail("task ended abnormally"));
      done->try_send(boost::system::error_code{}, std::move(r));
    };
    asio::co_spawn(tasks, fetch_price_with_retry(pairs[i], t->adapter, limit),
                   asio::bind_cancellation_slot((*stops)[i].slot(), asio::bind_executor(tasks, std::move(on_done))));
  }
  t->adapter.reset();

  // Gathered in completion order: a later result for the same pair text replaces an earlier one.
  std::map<std::string, broker::Ticker> prices;
  for (std::size_t i = 0; i < n; ++i) {
    auto r = co_await done->async_receive(asio::use_awaitable);
    if (r.second) prices.insert_or_assign(std::move(r.first), std::move(*r.second));
  }
  guard.finished = true;

  co_return json::to_compact(prices);  // keys in byte order
}

namespace {

// One adapter call with the command's own text argument, no time limit and no retry; lists get the venue.
template <class Op>
Cmd single_read(app::AppHandle app, Json args, const char* key, Op op) {
  auto t = target_of(app, args);
  if (!t) co_return fail(std::move(t.error()));
  auto value = app::arg_string(args, key);
  auto r = co_await op(*t->adapter, std::move(value));
  if (!r) co_return fail(std::move(r.error()));
  if constexpr (requires { r->begin(); }) stamp(*r, t->venue);
  co_return json::to_compact(*r);
}

}  // namespace

Cmd get_price(app::AppHandle app, Json args) {
  auto op = [](broker::Broker& b, std::string pair) { return b.fetch_ticker(std::move(pair)); };
  co_return co_await single_read(std::move(app), std::move(args), "pair", op);
}

Cmd get_orderbook(app::AppHandle app, Json args) {
  auto op = [](broker::Broker& b, std::string pair) { return b.fetch_order_book(std::move(pair)); };
  co_return co_await single_read(std::move(app), std::move(args), "pair", op);
}

Cmd get_orders(app::AppHandle app, Json args) {
  auto op = [](broker::Broker& b, std::string status) { return b.fetch_orders(std::move(status)); };
  co_return co_await single_read(std::move(app), std::move(args), "status", op);
}

Cmd list_markets(app::AppHandle app, Json args) {
  const auto text = app::arg_string(args, "platform");
  auto venue = broker::parse_platform(text);
  if (!venue) co_return fail(trading::unknown_platform_text(text));
  auto filter = broker::read_market_filter(args.value("filter", Json()));
  if (!filter) co_return fail(std::move(filter.error()));  // checked before the handler runs
  auto adapter = trading::adapter_for_platform(app, *venue);
  if (!adapter) co_return fail(std::move(adapter.error()));
  broker::MarketFilter f = std::move(*filter);
  auto r = co_await (*adapter)->fetch_prediction_markets(std::move(f));
  if (!r) co_return fail(std::move(r.error()));
  stamp(*r, *venue);
  co_return json::to_compact(*r);
}

}  // namespace crest::commands
