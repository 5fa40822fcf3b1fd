#include "broker/records.h"
#include "commands/broker.h"
#include "commands/chart.h"
#include "commands/instruments.h"
#include "commands/register.h"

namespace crest::commands {

void register_trading(app::CommandTable& t) {
  using app::ArgType;
  using app::opt;
  using app::req;
  auto order_check = [](const Json& v) -> Status {
    if (auto r = broker::read_order_params(v); !r) return fail(r.error());
    return {};
  };
  auto filter_check = [](const Json& v) -> Status {
    if (auto r = broker::read_market_filter(v); !r) return fail(r.error());
    return {};
  };
  auto venue = [](std::vector<app::ArgSpec> own) {
    std::vector<app::ArgSpec> args{opt("environment", ArgType::String), opt("platform", ArgType::String)};
    args.insert(args.end(), own.begin(), own.end());
    return args;
  };

  t.add_async("get_balances", venue({}), get_balances);
  t.add_async("get_prices", venue({req("pairs", ArgType::StringArray)}), get_prices);
  t.add_async("get_price", venue({req("pair", ArgType::String)}), get_price);
  t.add_async("get_orderbook", venue({req("pair", ArgType::String)}), get_orderbook);
  t.add_async("get_orders", venue({req("status", ArgType::String)}), get_orders);
  t.add_async("place_order", venue({req("params", ArgType::Record, order_check)}), place_order);
  t.add_async("place_manual_order",
              {opt("platform", ArgType::String), req("params", ArgType::Record, order_check),
               opt("refPrice", ArgType::Number)},
              place_manual_order);
  t.add_async("cancel_order", venue({req("id", ArgType::String)}), cancel_order);
  t.add_async("list_markets", {req("platform", ArgType::String), opt("filter", ArgType::Record, filter_check)},
              list_markets);
  t.add_async("list_instruments", {req("platform", ArgType::String)}, list_instruments);
  t.add_async("aggregated_instruments", {}, aggregated_instruments);
  t.add_async("aggregated_balances", {}, aggregated_balances);
  t.add_async("aggregated_positions", {}, aggregated_positions);
  t.add_async("aggregated_orders", {req("status", ArgType::String)}, aggregated_orders);
  t.add_async("aggregated_ticker", {req("pairs", ArgType::StringMap)}, aggregated_ticker);
  t.add_async("aggregated_funding_rates", {req("pairs", ArgType::StringMap)}, aggregated_funding_rates);
  t.add_async("aggregated_ohlcv", {req("pairs", ArgType::StringMap), req("timeframe", ArgType::String)},
              aggregated_ohlcv);
  t.add_async("perp_roi_snapshot", {}, perp_roi_snapshot);
  t.add_async("fetch_ohlcv", {req("pair", ArgType::String), req("timeframe", ArgType::String)}, fetch_ohlcv);
}

}  // namespace crest::commands
