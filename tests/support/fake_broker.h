#pragma once
// The one fake Broker for tests: each operation answers from a scripted function, and every call is
// recorded ("fetch_orders open", "submit_order", ...). Required operations that are not scripted fail
// with "fake: <operation> not scripted"; the defaulted ones keep the interface's defaults unless scripted.
// An order or a close asks its last look where a venue would write it: a refusal fails it unsent.
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broker/broker.h"

namespace crest::test {

class FakeBroker : public broker::Broker {
 public:
  template <class T>
  using Fn = std::function<Result<T>()>;
  template <class T>
  using Fn1 = std::function<Result<T>(const std::string&)>;

  Fn<std::vector<broker::Balance>> balances;
  Fn1<broker::Ticker> ticker;                   // pair
  Fn1<broker::OrderBook> order_book;            // pair
  Fn1<std::vector<broker::Order>> orders;       // status
  std::function<Result<Json>(const broker::OrderParams&)> submit;
  Fn1<std::monostate> cancel;                   // order id
  Fn1<std::optional<broker::Order>> find;       // order id; unset: the default search
  std::function<Result<std::vector<broker::Candle>>(const std::string&, const std::string&)> candles;
  Fn1<std::optional<broker::FundingRate>> funding_rate;
  Fn<std::vector<broker::Position>> positions;
  std::function<Result<Json>(const broker::Position&)> close;
  Fn<std::vector<broker::Instrument>> instruments;
  std::function<Result<std::vector<broker::PredictionMarket>>(const broker::MarketFilter&)> markets;

  std::vector<std::string> calls() const;

  broker::Task<std::vector<broker::Balance>> fetch_balances() override;
  broker::Task<broker::Ticker> fetch_ticker(std::string pair) override;
  broker::Task<broker::OrderBook> fetch_order_book(std::string pair) override;
  broker::Task<std::vector<broker::Order>> fetch_orders(std::string status) override;
  broker::Task<Json> submit_order(broker::OrderParams params, broker::LastLook look) override;
  broker::Task<std::monostate> request_cancel(std::string order_id) override;
  broker::Task<std::optional<broker::Order>> find_order(std::string order_id) override;
  broker::Task<std::vector<broker::Candle>> fetch_candles(std::string pair, std::string timeframe) override;
  broker::Task<std::optional<broker::FundingRate>> fetch_funding_rate(std::string pair) override;
  broker::Task<std::vector<broker::Position>> fetch_positions() override;
  broker::Task<Json> close_position(broker::Position position, broker::LastLook look) override;
  broker::Task<std::vector<broker::Instrument>> fetch_instruments() override;
  broker::Task<std::vector<broker::PredictionMarket>> fetch_prediction_markets(broker::MarketFilter filter) override;

 private:
  void record(std::string call);
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// A venue slow to price: each ticker waits until `open` is ready, then answers `ask`.
FakeBroker::Fn1<broker::Ticker> held_ticker(std::shared_future<void> open, double ask = 100);

}  // namespace crest::test
