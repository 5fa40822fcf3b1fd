#include "support/fake_broker.h"

namespace crest::test {

namespace {

std::unexpected<std::string> unscripted(std::string_view op) { return fail("fake: " + std::string(op) + " not scripted"); }

}  // namespace

void FakeBroker::record(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakeBroker::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

broker::Task<std::vector<broker::Balance>> FakeBroker::fetch_balances() {
  record("fetch_balances");
  if (!balances) co_return unscripted("fetch_balances");
  co_return balances();
}

broker::Task<broker::Ticker> FakeBroker::fetch_ticker(std::string pair) {
  record("fetch_ticker " + pair);
  if (!ticker) co_return unscripted("fetch_ticker");
  co_return ticker(pair);
}

broker::Task<broker::OrderBook> FakeBroker::fetch_order_book(std::string pair) {
  record("fetch_order_book " + pair);
  if (!order_book) co_return unscripted("fetch_order_book");
  co_return order_book(pair);
}

broker::Task<std::vector<broker::Order>> FakeBroker::fetch_orders(std::string status) {
  record("fetch_orders " + status);
  if (!orders) co_return unscripted("fetch_orders");
  co_return orders(status);
}

broker::Task<Json> FakeBroker::submit_order(broker::OrderParams params, broker::LastLook look) {
  record("submit_order");
  if (!submit) co_return unscripted("submit_order");
  if (look)
    if (auto why = look()) co_return fail(std::move(*why));
  co_return submit(params);
}

broker::Task<std::monostate> FakeBroker::request_cancel(std::string order_id) {
  record("request_cancel " + order_id);
  if (!cancel) co_return unscripted("request_cancel");
  co_return cancel(order_id);
}

broker::Task<std::optional<broker::Order>> FakeBroker::find_order(std::string order_id) {
  record("find_order " + order_id);
  if (find) co_return find(order_id);
  co_return co_await Broker::find_order(std::move(order_id));
}

broker::Task<std::vector<broker::Candle>> FakeBroker::fetch_candles(std::string pair, std::string timeframe) {
  record("fetch_candles " + pair + " " + timeframe);
  if (candles) co_return candles(pair, timeframe);
  co_return co_await Broker::fetch_candles(std::move(pair), std::move(timeframe));
}

broker::Task<std::optional<broker::FundingRate>> FakeBroker::fetch_funding_rate(std::string pair) {
  record("fetch_funding_rate " + pair);
  if (funding_rate) co_return funding_rate(pair);
  co_return co_await Broker::fetch_funding_rate(std::move(pair));
}

broker::Task<std::vector<broker::Position>> FakeBroker::fetch_positions() {
  record("fetch_positions");
  if (positions) co_return positions();
  co_return co_await Broker::fetch_positions();
}

broker::Task<Json> FakeBroker::close_position(broker::Position position, broker::LastLook look) {
  record("close_position " + position.pair);
  if (look && close)
    if (auto why = look()) co_return fail(std::move(*why));
  if (close) co_return close(position);
  co_return co_await Broker::close_position(std::move(position), std::move(look));
}

broker::Task<std::vector<broker::Instrument>> FakeBroker::fetch_instruments() {
  record("fetch_instruments");
  if (instruments) co_return instruments();
  co_return co_await Broker::fetch_instruments();
}

broker::Task<std::vector<broker::PredictionMarket>> FakeBroker::fetch_prediction_markets(broker::MarketFilter filter) {
  record("fetch_prediction_markets");
  if (markets) co_return markets(filter);
  co_return co_await Broker::fetch_prediction_markets(std::move(filter));
}

FakeBroker::Fn1<broker::Ticker> held_ticker(std::shared_future<void> open, double ask) {
  return [open = std::move(open), ask](const std::string& pair) -> Result<broker::Ticker> {
    open.wait();
    broker::Ticker t;
    t.pair = pair;
    t.ask = ask;
    t.bid = ask;
    t.last = ask;
    return t;
  };
}

}  // namespace crest::test
