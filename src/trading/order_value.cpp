#include "trading/order_value.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "broker/text_case.h"
#include "trading/asset_class.h"
#include "trading/frame.h"
#include "util/format.h"

namespace crest::trading {

namespace {

// Quote codes recognised at the end of a pair written without a separator, longest first.
constexpr std::array<std::string_view, 18> kQuoteSuffixes = {
    "PYUSD", "FDUSD", "USDT", "USDC", "BUSD", "TUSD", "USDP", "USD", "DAI",
    "EUR",   "GBP",   "JPY",  "AUD",  "CAD",  "CHF",  "BTC",  "XBT",  "ETH",
};

bool usable(double p) { return std::isfinite(p) && p > 0; }

UsdValue unknown(std::string why, std::optional<broker::Ticker> t = std::nullopt) {
  return UsdValue{std::nullopt, std::move(why), std::move(t)};
}

bool is_sell(std::string_view side) { return broker::ascii_iequal(side, "sell"); }

// Prediction contracts settle in dollars whatever their ticker says.
bool dollar_venue(broker::Platform venue) { return venue == broker::Platform::Kalshi; }

}  // namespace

std::optional<std::string> quote_currency(std::string_view pair) {
  std::string up = broker::unicode_upper(pair);
  if (auto cut = up.find_first_of("-/_:"); cut != std::string::npos) {
    auto rest = std::string_view(up).substr(cut + 1);
    auto end = rest.find_first_of("-/_:");
    rest = rest.substr(0, end);
    if (rest.empty() || cut == 0) return std::nullopt;
    return std::string(rest);
  }
  for (auto q : kQuoteSuffixes)
    if (up.size() > q.size() && up.ends_with(q)) return std::string(q);
  return std::nullopt;
}

bool is_dollar_currency(std::string_view code) {
  std::string up = broker::unicode_upper(code);
  return up == "USD" || trading::asset_class_of_upper(up) == "stablecoin";
}

bool valuing_reads_venue(broker::Platform venue, const OrderToValue& order) {
  if (is_sell(order.side) || !order.price) return true;
  if (dollar_venue(venue)) return false;
  auto quote = quote_currency(order.pair);
  return !quote || !is_dollar_currency(*quote);
}

boost::asio::awaitable<UsdValue> order_value_usd(broker::Broker* reads, broker::Platform venue, OrderToValue order) {
  if (order.price && !usable(*order.price)) co_return unknown("the order's price is not a positive number");
  const bool sell = is_sell(order.side);

  // The unit price in the quote currency.
  std::optional<broker::Ticker> ticker;
  double unit = order.price.value_or(0);
  if (reads && (sell || !order.price)) {
    auto t = co_await reads->fetch_ticker(std::string(order.pair));
    if (!t) co_return unknown(std::move(t.error()));
    ticker = *t;
    const double market = sell ? t->bid : t->ask;
    if (!usable(market))
      co_return unknown(util::format("the pair's {} is not a positive number", sell ? "bid" : "ask"), ticker);
    unit = std::max(unit, market);
  }
  if (!usable(unit)) co_return unknown("the order has no price", ticker);

  double per_quote = 1;  // dollars per unit of the quote currency
  if (!dollar_venue(venue)) {
    auto quote = quote_currency(order.pair);
    if (!quote) co_return unknown(util::format("the quote currency of {} is not known", order.pair), ticker);
    if (!is_dollar_currency(*quote)) {
      auto dollar_pair = broker::venue_usd_symbol(*quote, venue);
      if (!reads || !dollar_pair)
        co_return unknown(util::format("no dollar price for {}", *quote), ticker);
      auto t = co_await reads->fetch_ticker(*dollar_pair);
      if (!t) co_return unknown(util::format("no dollar price for {}: {}", *quote, t.error()), ticker);
      per_quote = usable(t->ask) ? t->ask : t->last;
      if (!usable(per_quote)) co_return unknown(util::format("no dollar price for {}", *quote), ticker);
    }
  }
  const double usd = order.quantity * unit * per_quote;
  if (!std::isfinite(usd)) co_return unknown("the order's value is not a finite number", ticker);
  co_return UsdValue{usd, {}, std::move(ticker)};
}

boost::asio::awaitable<UsdValue> order_value_usd(const app::AppHandle& app, broker::Platform venue, OrderToValue order) {
  broker::BrokerPtr adapter;
  if (valuing_reads_venue(venue, order)) {
    auto built = adapter_for_platform(app, venue);
    if (!built) co_return unknown(std::move(built.error()));
    adapter = std::move(*built);
  }
  co_return co_await order_value_usd(adapter.get(), venue, order);
}

std::string order_value_unknown_text(std::string_view why) {
  return util::format("order value unknown ({}); Max order size cannot be checked", why);
}

}  // namespace crest::trading
