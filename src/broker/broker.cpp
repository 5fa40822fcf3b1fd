#include "broker/broker.h"

namespace crest::broker {

Task<std::optional<Order>> Broker::find_order(std::string order_id) {
  // One listing after the other; a listing that fails only means the order is not found there.
  static constexpr const char* kListings[] = {"open", "filled"};
  for (const char* status : kListings) {
    auto orders = co_await fetch_orders(status);
    if (!orders) continue;
    for (auto& o : *orders)
      if (o.id == order_id || (o.order_id && *o.order_id == order_id)) co_return std::optional<Order>(std::move(o));
  }
  co_return std::optional<Order>{};
}

Task<std::vector<Candle>> Broker::fetch_candles(std::string, std::string) { co_return std::vector<Candle>{}; }

Task<std::optional<FundingRate>> Broker::fetch_funding_rate(std::string) { co_return std::optional<FundingRate>{}; }

Task<std::vector<Position>> Broker::fetch_positions() { co_return std::vector<Position>{}; }

Task<Json> Broker::close_position(Position, LastLook) {
  co_return fail("closing perp positions is not supported for this venue");
}

Task<std::vector<Instrument>> Broker::fetch_instruments() { co_return std::vector<Instrument>{}; }

Task<std::vector<PredictionMarket>> Broker::fetch_prediction_markets(MarketFilter) {
  co_return std::vector<PredictionMarket>{};
}

}  // namespace crest::broker
