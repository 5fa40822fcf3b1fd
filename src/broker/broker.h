#pragma once
// The exchange adapter interface. The first six operations every adapter implements; the rest have defaults.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "broker/records.h"
#include "util/result.h"

namespace crest::broker {

template <class T>
using Task = boost::asio::awaitable<Result<T>>;

class Broker {
 public:
  virtual ~Broker() = default;

  virtual Task<std::vector<Balance>> fetch_balances() = 0;
  virtual Task<Ticker> fetch_ticker(std::string pair) = 0;
  virtual Task<OrderBook> fetch_order_book(std::string pair) = 0;
  virtual Task<std::vector<Order>> fetch_orders(std::string status) = 0;
  // The venue's reply, whole or reduced as the venue's adapter says.
  virtual Task<Json> submit_order(OrderParams params) = 0;
  virtual Task<std::monostate> request_cancel(std::string order_id) = 0;

  // Defaults: find_order searches "open" then "filled" (a failed listing is passed over);
  // lists are empty, the funding rate is none, close_position is unsupported.
  virtual Task<std::optional<Order>> find_order(std::string order_id);
  virtual Task<std::vector<Candle>> fetch_candles(std::string pair, std::string timeframe);
  virtual Task<std::optional<FundingRate>> fetch_funding_rate(std::string pair);
  virtual Task<std::vector<Position>> fetch_positions();
  virtual Task<Json> close_position(Position position);
  virtual Task<std::vector<Instrument>> fetch_instruments();
  virtual Task<std::vector<PredictionMarket>> fetch_prediction_markets(MarketFilter filter);
};

using BrokerPtr = std::shared_ptr<Broker>;

}  // namespace crest::broker
