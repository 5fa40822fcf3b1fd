#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run.h"
#include "trading/order_gate.h"
#include "trading/trading_fixture.h"

namespace crest {
namespace {

using broker::Platform;
using trading::GateOutcome;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// BTC asks 65,000 and bids 64,990 with a last trade of 6,500; SOL asks 150; ETH-BTC trades at 0.05; EUR is
// worth 1.1 dollars. The prediction contract's ticker holds yes prices only: ask 0.03, bid 0.02.
Result<broker::Ticker> ticker_of(const std::string& pair) {
  if (pair == "BTC-USD" || pair == "BTC-USDT" || pair == "BTCUSDT" || pair == "XBTUSD")
    return broker::Ticker{.pair = pair, .ask = 65000, .bid = 64990, .last = 6500};
  if (pair == "SOL-USD") return broker::Ticker{.pair = pair, .ask = 150, .bid = 149, .last = 150};
  if (pair == "ETH-BTC") return broker::Ticker{.pair = pair, .ask = 0.05, .bid = 0.049, .last = 0.05};
  if (pair == "EURUSD") return broker::Ticker{.pair = pair, .ask = 1.1, .bid = 1.09, .last = 1.1};
  if (pair == "KXBTC-26") return broker::Ticker{.pair = pair, .ask = 0.03, .bid = 0.02, .last = 0.025};
  if (pair == "ZERO-USD") return broker::Ticker{.pair = pair, .ask = 0, .bid = 0, .last = 10};
  // Crossed: bids above the ask.
  if (pair == "CROSS-USD") return broker::Ticker{.pair = pair, .ask = 1, .bid = 65000, .last = 65000};
  if (pair == "KXCROSS") return broker::Ticker{.pair = pair, .ask = 0.02, .bid = 0.5, .last = 0.3};
  if (pair == "GBP-USD") return broker::Ticker{.pair = pair, .ask = 1, .bid = 2, .last = 1.3};
  return fail("ticker down");
}

struct Case {
  const char* what;
  Platform venue;
  trading::GateOrder order;
  double max = 0;
  GateOutcome want = GateOutcome::Sent;
  std::optional<double> usd = std::nullopt;  // compared when set
  std::vector<std::string> reads = {};
  std::optional<double> sent_qty = std::nullopt;  // compared when set
  std::optional<trading::FreshTicker> fresh = std::nullopt;
};

trading::GateOrder mkt(const char* side, const char* pair, double qty, std::optional<double> price = std::nullopt) {
  return {{side, pair, qty, "market", price}};
}
trading::GateOrder lmt(const char* side, const char* pair, double qty, std::optional<double> price) {
  return {{side, pair, qty, "limit", price}};
}
trading::GateOrder quote(const char* side, const char* pair, double size) {
  trading::GateOrder o{{side, pair, 0, "market", std::nullopt}};
  o.quote_size = size;
  return o;
}

class OrderGate : public test::TradingFixture {
 protected:
  void live(double max) {
    settings([max](app::AppSettings& s) {
      s.dry_run = false;
      s.max_order_usd = max;
    });
  }
};

TEST_F(OrderGate, ValuesEachOrderAtWhatItFillsAt) {
  const auto btc = [] { return trading::FreshTicker{"BTC-USD", *ticker_of("BTC-USD")}; };
  const auto sol = [] { return trading::FreshTicker{"SOL-USD", *ticker_of("SOL-USD")}; };
  const std::vector<Case> cases = {
      {"a market buy at the ask, not at the price it carries", Platform::Coinbase, mkt("buy", "BTC-USD", 0.11, 150), 50,
       GateOutcome::OverMaximum, 7150, {"fetch_ticker BTC-USD"}},
      {"a market buy at the ask, not at the last trade", Platform::Coinbase, mkt("buy", "BTC-USD", 0.005), 500,
       GateOutcome::Sent, 325, {"fetch_ticker BTC-USD"}},
      {"a market sell at the bid", Platform::Okx, mkt("SELL", "BTC-USDT", 2), 1e6, GateOutcome::Sent, 129980,
       {"fetch_ticker BTC-USDT"}},
      {"a limit buy at its limit, nothing read", Platform::Coinbase, lmt("buy", "BTC-USD", 0.001, 40000), 50,
       GateOutcome::Sent, 40, {}},
      {"a limit sell below the market fills at the bid", Platform::Coinbase, lmt("sell", "BTC-USD", 0.001, 40000), 50,
       GateOutcome::OverMaximum, 64.99, {"fetch_ticker BTC-USD"}},
      {"a limit sell above the bid at its limit", Platform::Coinbase, lmt("sell", "BTC-USD", 0.001, 70000), 100,
       GateOutcome::Sent, 70, {"fetch_ticker BTC-USD"}},
      {"a quote-sized buy converted at the ask", Platform::Coinbase, quote("buy", "BTC-USD", 130), 500, GateOutcome::Sent,
       130, {"fetch_ticker BTC-USD"}, 0.002},
      {"a quote-sized sell converted at the bid", Platform::Coinbase, quote("sell", "BTC-USD", 64.99), 0,
       GateOutcome::Sent, 64.99, {"fetch_ticker BTC-USD"}, 0.001},
      {"a quote size with no price", Platform::Coinbase, quote("buy", "DOGE-USD", 10), 0, GateOutcome::Unpriced,
       std::nullopt, {"fetch_ticker DOGE-USD"}},
      {"a non-dollar quote in dollars", Platform::Coinbase, lmt("buy", "ETH-BTC", 100, 0.05), 50,
       GateOutcome::OverMaximum, 325000, {"fetch_ticker BTC-USD"}},
      {"the pair written without a separator", Platform::Binance, lmt("buy", "ethbtc", 100, 0.05), 50,
       GateOutcome::OverMaximum, 325000, {"fetch_ticker BTCUSDT"}},
      {"a dollar quote price unknown", Platform::Coinbase, lmt("buy", "ETH-DOGE", 1, 5), 50, GateOutcome::ValueUnknown,
       std::nullopt, {"fetch_ticker DOGE-USD"}},
      {"USDT quotes need no read", Platform::Okx, lmt("buy", "SOL-USDT", 3, 100), 500, GateOutcome::Sent, 300, {}},
      {"USDC quotes need no read", Platform::Coinbase, lmt("buy", "SOLUSDC", 3, 100), 500, GateOutcome::Sent, 300, {}},
      {"other dollar stablecoins", Platform::Binance, lmt("buy", "BTCFDUSD", 1, 50), 500, GateOutcome::Sent, 50, {}},
      {"a euro quote through the venue's dollar pair", Platform::Kraken, lmt("buy", "XBT/EUR", 1, 100), 200,
       GateOutcome::Sent, 110, {"fetch_ticker EURUSD"}},
      {"a no contract at the no ask, one less the yes bid", Platform::Kalshi, mkt("buy_no", "KXBTC-26", 1000), 50,
       GateOutcome::OverMaximum, 980, {"fetch_ticker KXBTC-26"}},
      {"a yes contract at the yes ask", Platform::Kalshi, mkt("buy", "KXBTC-26", 1000), 50, GateOutcome::Sent, 30,
       {"fetch_ticker KXBTC-26"}},
      {"a no contract sold at the no bid, one less the yes ask", Platform::Kalshi, mkt("SELL_NO", "KXBTC-26", 10), 50,
       GateOutcome::Sent, 9.7, {"fetch_ticker KXBTC-26"}},
      {"a no contract at its limit", Platform::Kalshi, lmt("buy_no", "KXBTC-26", 10, 0.59), 50, GateOutcome::Sent, 5.9,
       {}},
      {"the caller's fresh ticker of the same pair", Platform::Coinbase, mkt("buy", "BTC-USD", 0.001), 100,
       GateOutcome::Sent, 65, {}, std::nullopt, btc()},
      {"a fresh ticker of another pair is not the order's", Platform::Coinbase, mkt("buy", "BTC-USD", 0.11), 50,
       GateOutcome::OverMaximum, 7150, {"fetch_ticker BTC-USD"}, std::nullopt, sol()},
      {"value unknown under a maximum", Platform::Coinbase, mkt("buy", "DOGE-USD", 1), 50, GateOutcome::ValueUnknown,
       std::nullopt, {"fetch_ticker DOGE-USD"}},
      {"an ask of zero is no price", Platform::Coinbase, mkt("buy", "ZERO-USD", 1), 50, GateOutcome::ValueUnknown,
       std::nullopt, {"fetch_ticker ZERO-USD"}},
      {"a quote the pair does not tell", Platform::Coinbase, lmt("buy", "ETHXYZ", 1, 5), 50, GateOutcome::ValueUnknown,
       std::nullopt, {}},
      {"without a maximum nothing is valued or read", Platform::Coinbase, mkt("buy", "DOGE-USD", 1e6), 0,
       GateOutcome::Sent, std::nullopt, {}},
      {"a crossed ticker prices no market buy", Platform::Coinbase, mkt("buy", "CROSS-USD", 0.01), 50,
       GateOutcome::ValueUnknown, std::nullopt, {"fetch_ticker CROSS-USD"}},
      {"a crossed ticker prices no market sell", Platform::Coinbase, mkt("sell", "CROSS-USD", 0.01), 1e9,
       GateOutcome::ValueUnknown, std::nullopt, {"fetch_ticker CROSS-USD"}},
      {"a crossed ticker prices no limit sell", Platform::Coinbase, lmt("sell", "CROSS-USD", 0.01, 1), 1e9,
       GateOutcome::ValueUnknown, std::nullopt, {"fetch_ticker CROSS-USD"}},
      {"a crossed ticker converts no quote size", Platform::Coinbase, quote("buy", "CROSS-USD", 10), 0,
       GateOutcome::Unpriced, std::nullopt, {"fetch_ticker CROSS-USD"}},
      {"a crossed yes ticker prices no no contract", Platform::Kalshi, mkt("buy_no", "KXCROSS", 10), 50,
       GateOutcome::ValueUnknown, std::nullopt, {"fetch_ticker KXCROSS"}},
      {"a crossed dollar ticker gives the quote no dollar price", Platform::Coinbase, lmt("buy", "ETH-GBP", 1, 100),
       1e9, GateOutcome::ValueUnknown, std::nullopt, {"fetch_ticker GBP-USD"}},
      {"a crossed fresh ticker is passed over for the venue's", Platform::Coinbase, mkt("buy", "BTC-USD", 0.001), 100,
       GateOutcome::Sent, 65, {"fetch_ticker BTC-USD"}, std::nullopt,
       trading::FreshTicker{"BTC-USD", {.pair = "BTC-USD", .ask = 1, .bid = 65000, .last = 65000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeBroker venue;
    venue.ticker = ticker_of;
    std::optional<broker::OrderParams> sent;
    venue.submit = [&](const broker::OrderParams& p) -> Result<Json> {
      sent = p;
      return Json{{"id", "o1"}};
    };
    live(c.max);
    auto a = test::run(trading::send_order(app_, {c.venue, &venue}, c.order, {.fresh = c.fresh}));
    EXPECT_EQ(a.outcome, c.want) << a.text;
    if (c.usd) {
      ASSERT_TRUE(a.value_usd) << a.text;
      EXPECT_NEAR(*a.value_usd, *c.usd, 1e-9);
    }
    std::vector<std::string> reads;
    for (const auto& call : venue.calls())
      if (call.starts_with("fetch_ticker")) reads.push_back(call);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(sent.has_value(), c.want == GateOutcome::Sent);
    if (sent) {
      EXPECT_EQ(a.reply, (Json{{"id", "o1"}}));
      if (c.sent_qty) EXPECT_NEAR(sent->quantity, *c.sent_qty, 1e-12);
    }
  }
}

// Each venue's own refusal texts where it has them (the checks its send runs first); the gate's own for the
// numbers and for a venue without such checks. A limit without a price is refused everywhere.
TEST_F(OrderGate, RefusesWhatNoVenueCanFillWithAClearText) {
  struct Refusal {
    Platform venue;
    trading::GateOrder order;
    const char* text;
  };
  const broker::OrderParams stop{"buy", "BTC-USDT", 1, "Stop", 5};
  const Refusal cases[] = {
      {Platform::Okx, mkt("hold", "BTC-USDT", 1), "invalid side: hold"},
      {Platform::Okx, mkt("buy_no", "BTC-USDT", 1), "invalid side: buy_no"},
      {Platform::Okx, lmt("buy", "BTC-USDT", 1, std::nullopt), "limit order requires price"},
      {Platform::Okx, {stop}, "unsupported order type: Stop"},
      {Platform::Cryptocom, mkt("long", "BTC_USDT", 1), "invalid side: long"},
      {Platform::Cryptocom, {stop}, "unsupported order type: stop"},
      {Platform::Cryptocom, lmt("buy", "BTC_USDT", 1, std::nullopt), "limit order requires price"},
      {Platform::Bitfinex, {stop}, "unsupported order type: stop"},
      {Platform::Bitstamp, {{"hold", "btcusd", 1, "stop", 5}}, "invalid side: hold"},
      {Platform::Bitstamp, {stop}, "unsupported order type: Stop"},
      {Platform::Coinbase, mkt("long", "BTC-USD", 1), "invalid side: long"},
      {Platform::Coinbase, {stop}, "unsupported order type: stop"},
      {Platform::Kraken, {{"buy", "XBTUSD", 1, "stop-loss", 5}}, "unsupported order type: stop-loss"},
      {Platform::Kalshi, mkt("hold_yes", "KXBTC-26", 1), "invalid action: hold"},
      {Platform::Kalshi, mkt("buy_maybe", "KXBTC-26", 1), "invalid side: MAYBE"},
      {Platform::Kalshi, mkt("buy", "KXBTC-26", 0.4), "Kalshi count must be a positive integer"},
      {Platform::Kalshi, lmt("buy", "KXBTC-26", 1, std::nullopt), "A limit order needs a price."},
      {Platform::SfoxStaging, mkt("hold", "btcusd", 1), "Unknown order side \"hold\": expected buy or sell."},
      {Platform::SfoxStaging, {stop}, "Unsupported order type \"Stop\": expected market or limit."},
      {Platform::SfoxStaging, lmt("buy", "btcusd", 1, std::nullopt), "A limit order needs a price."},
      {Platform::Okx, mkt("buy", "BTC-USDT", 0), "Order quantity must be a finite number above 0."},
      {Platform::Okx, mkt("buy", "BTC-USDT", -1), "Order quantity must be a finite number above 0."},
      {Platform::Okx, mkt("buy", "BTC-USDT", kNan), "Order quantity must be a finite number above 0."},
      {Platform::Okx, mkt("buy", "BTC-USDT", kInf), "Order quantity must be a finite number above 0."},
      {Platform::Okx, quote("buy", "BTC-USDT", -5), "Order size must be a finite number above 0."},
      {Platform::Okx, mkt("buy", "BTC-USDT", 1, kNan), "Order price must be a finite number above 0."},
      {Platform::Okx, lmt("buy", "BTC-USDT", 1, 0), "Order price must be a finite number above 0."},
      {Platform::Okx, lmt("sell", "BTC-USDT", 1, -kInf), "Order price must be a finite number above 0."},
  };
  live(0);
  for (const auto& c : cases) {
    test::FakeBroker venue;
    venue.ticker = ticker_of;
    auto a = test::run(trading::send_order(app_, {c.venue, &venue}, c.order, {}));
    EXPECT_EQ(a.outcome, GateOutcome::Invalid) << c.text;
    EXPECT_EQ(a.text, c.text);
    EXPECT_TRUE(venue.calls().empty()) << c.text;
  }
}

TEST_F(OrderGate, PauseStopDryRunAndTheVenuesAnswer) {
  struct Step {
    const char* what;
    bool dry, paused;
    std::optional<std::string> stop;
    bool venue_fails;
    GateOutcome want;
    std::string text;
  };
  const Step steps[] = {
      {"sent", false, false, std::nullopt, false, GateOutcome::Sent, ""},
      {"the venue refuses", false, false, std::nullopt, true, GateOutcome::Failed, "insufficient funds"},
      {"dry run", true, false, std::nullopt, false, GateOutcome::DryRun, ""},
      {"paused, even in dry run", true, true, std::nullopt, false, GateOutcome::Paused,
       "Trading is paused. Resume to place orders."},
      {"the caller's own reason", false, false, "session ended", false, GateOutcome::Stopped, "session ended"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    test::FakeBroker venue;
    venue.submit = [&](const broker::OrderParams&) -> Result<Json> {
      if (s.venue_fails) return fail("insufficient funds");
      return Json{{"id", 1}};
    };
    settings([&](app::AppSettings& st) {
      st.dry_run = s.dry;
      st.max_order_usd = 0;
    });
    app::set_pause_flag(s.paused);
    trading::GateOptions options;
    if (s.stop) options.stop = [&] { return s.stop; };
    auto a = test::run(trading::send_order(app_, {Platform::Okx, &venue}, lmt("buy", "BTC-USDT", 1, 10), options));
    app::set_pause_flag(false);
    EXPECT_EQ(a.outcome, s.want);
    EXPECT_EQ(a.text, s.text);
    EXPECT_EQ(a.reached_venue(), venue.calls() == std::vector<std::string>{"submit_order"});
  }
  // Without an adapter nothing is built for a dry run: no credential is read.
  settings([](app::AppSettings& st) { st.dry_run = true; });
  auto dry = test::run(trading::send_order(app_, {Platform::Kraken}, lmt("buy", "XBTUSD", 1, 10), {}));
  EXPECT_EQ(dry.outcome, GateOutcome::DryRun);
  live(0);
  auto unbuilt = test::run(trading::send_order(app_, {Platform::Kraken}, lmt("buy", "XBTUSD", 1, 10), {}));
  EXPECT_EQ(unbuilt.outcome, GateOutcome::NoAdapter);
  EXPECT_EQ(unbuilt.text, "missing credentials for kraken_api_key");
}

// The switches are read after the last venue read the valuation needs, however long that read takes.
TEST_F(OrderGate, SwitchesFlippedDuringTheValuationReadHold) {
  struct Flip {
    const char* what;
    std::function<void()> during_read;
    GateOutcome want;
  };
  const Flip flips[] = {
      {"dry run switched on", [&] { settings([](app::AppSettings& s) { s.dry_run = true; }); }, GateOutcome::DryRun},
      {"paused", [] { app::set_pause_flag(true); }, GateOutcome::Paused},
      {"maximum lowered", [&] { settings([](app::AppSettings& s) { s.max_order_usd = 10; }); }, GateOutcome::OverMaximum},
  };
  for (const auto& f : flips) {
    SCOPED_TRACE(f.what);
    live(1000);
    test::FakeBroker venue;
    venue.ticker = [&](const std::string& pair) {
      f.during_read();
      return ticker_of(pair);
    };
    venue.submit = [](const broker::OrderParams&) -> Result<Json> { return Json{{"id", 1}}; };
    auto a = test::run(trading::send_order(app_, {Platform::Coinbase, &venue}, mkt("buy", "BTC-USD", 0.001), {}));
    app::set_pause_flag(false);
    EXPECT_EQ(a.outcome, f.want) << a.text;
    EXPECT_EQ(venue.calls(), std::vector<std::string>{"fetch_ticker BTC-USD"});
  }
  // A maximum set during a read of an order that needed none is applied all the same.
  live(0);
  test::FakeBroker venue;
  venue.ticker = ticker_of;
  venue.submit = [](const broker::OrderParams&) -> Result<Json> { return Json{{"id", 1}}; };
  trading::GateOrder sized = quote("buy", "BTC-USD", 650);
  bool once = false;
  venue.ticker = [&](const std::string& pair) {
    if (!once) settings([](app::AppSettings& s) { s.max_order_usd = 100; });
    once = true;
    return ticker_of(pair);
  };
  auto a = test::run(trading::send_order(app_, {Platform::Coinbase, &venue}, sized, {}));
  EXPECT_EQ(a.outcome, GateOutcome::OverMaximum) << a.text;
}

TEST_F(OrderGate, PositionClosesPassThePauseStopAndDryRun) {
  test::FakeBroker venue;
  venue.close = [](const broker::Position&) -> Result<Json> { return Json{{"closed", true}}; };
  broker::Position p{.pair = "BTC-USDT-SWAP", .side = "long", .size = 1};
  auto dry = test::run(trading::close_position(app_, {Platform::Okx, &venue}, p, {}));
  EXPECT_EQ(dry.outcome, GateOutcome::DryRun);
  live(1);  // a close is not held against the maximum
  app::set_pause_flag(true);
  EXPECT_EQ(test::run(trading::close_position(app_, {Platform::Okx, &venue}, p, {})).outcome, GateOutcome::Paused);
  app::set_pause_flag(false);
  trading::GateOptions stop;
  stop.stop = [] { return std::optional<std::string>("stopped"); };
  EXPECT_EQ(test::run(trading::close_position(app_, {Platform::Okx, &venue}, p, stop)).outcome, GateOutcome::Stopped);
  broker::Position odd = p;
  odd.side = "sideways";
  EXPECT_EQ(test::run(trading::close_position(app_, {Platform::Okx, &venue}, odd, {})).outcome, GateOutcome::Invalid);
  EXPECT_TRUE(venue.calls().empty());
  auto closed = test::run(trading::close_position(app_, {Platform::Okx, &venue}, p, {}));
  EXPECT_EQ(closed.outcome, GateOutcome::Sent);
  EXPECT_EQ(closed.reply, (Json{{"closed", true}}));
  EXPECT_EQ(venue.calls(), std::vector<std::string>{"close_position BTC-USDT-SWAP"});
}

TEST(QuoteCurrency, Forms) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"ETH-BTC", "BTC"}, {"eth/btc", "BTC"},      {"ETH_USDT", "USDT"}, {"BTC-USDT-SWAP", "USDT"},
      {"btcusd", "USD"},  {"BTCUSDT", "USDT"},     {"tBTCUSD", "USD"},   {"XXBTZEUR", "EUR"},
      {"ETHXYZ", std::nullopt}, {"-USD", std::nullopt}, {"BTC-", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [pair, quote] : cases) EXPECT_EQ(trading::quote_currency(pair), quote) << pair;
}

}  // namespace
}  // namespace crest
