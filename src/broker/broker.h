#pragma once
// The exchange adapter interface. The first six operations every adapter implements; the rest have defaults.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "broker/records.h"
#include "net/http_client.h"
#include "util/result.h"

namespace crest::broker {

template <class T>
using Task = boost::asio::awaitable<Result<T>>;

// The caller's reason not to send, asked right before an order's or a close's bytes are written; a text
// withholds the request and the call fails. None: sent as it is.
using LastLook = net::LastLook;

class Broker {
 public:
  virtual ~Broker() = default;

  virtual Task<std::vector<Balance>> fetch_balances() = 0;
  virtual Task<Ticker> fetch_ticker(std::string pair) = 0;
  virtual Task<OrderBook> fetch_order_book(std::string pair) = 0;
  virtual Task<std::vector<Order>> fetch_orders(std::string status) = 0;
  // The venue's reply, whole or reduced as the venue's adapter says. `look` goes with the order request
  // itself (not the reads before it) and is asked right before each of its writes, retries included.
  virtual Task<Json> submit_order(OrderParams params, LastLook look) = 0;
  virtual Task<std::monostate> request_cancel(std::string order_id) = 0;

  // Defaults: find_order searches "open" then "filled" (a failed listing is passed over);
  // lists are empty, the funding rate is none, close_position is unsupported.
  virtual Task<std::optional<Order>> find_order(std::string order_id);
  virtual Task<std::vector<Candle>> fetch_candles(std::string pair, std::string timeframe);
  virtual Task<std::optional<FundingRate>> fetch_funding_rate(std::string pair);
  virtual Task<std::vector<Position>> fetch_positions();
  virtual Task<Json> close_position(Position position, LastLook look);
  virtual Task<std::vector<Instrument>> fetch_instruments();
  virtual Task<std::vector<PredictionMarket>> fetch_prediction_markets(MarketFilter filter);
};

using BrokerPtr = std::shared_ptr<Broker>;

}  // namespace crest::broker
