#pragma once
// The one valuation of an order in US dollars, held against the maximum order value by every order path.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "broker/broker.h"
#include "broker/platform.h"

namespace crest::trading {

struct OrderToValue {
  std::string_view side;  // "buy" or "sell", any case
  std::string_view pair;
  double quantity = 0;
  // The limit price, or the price the caller already values a market order at (a firing price, an ask).
  std::optional<double> price;
};

struct UsdValue {
  std::optional<double> usd;
  std::string why_unknown;                   // set exactly when usd is not
  std::optional<broker::Ticker> pair_ticker;  // the pair's ticker, when it was read
};

// The quote currency of a pair ("ETH-BTC", "eth/btc", "ETHBTC" give "BTC"), upper case; none when the
// pair's form does not tell it.
std::optional<std::string> quote_currency(std::string_view pair);

// USD and the dollar stablecoins count one dollar per unit.
bool is_dollar_currency(std::string_view code);

// True when valuing the order needs the venue: a sell (its bid), a quote that is not dollars, or no price.
bool valuing_reads_venue(broker::Platform venue, const OrderToValue& order);

// A buy is valued at its price, else the ask; a sell at the higher of its price and the bid, since a
// limit below the market fills at the bid. A quote that is not dollars is converted at the venue's
// dollar price of the quote currency. Reads go to `reads`; without it (nothing may be read) a sell is
// valued at its price and an order that needs a read has no value.
boost::asio::awaitable<UsdValue> order_value_usd(broker::Broker* reads, broker::Platform venue, OrderToValue order);
// The same, building the venue's adapter only when a read is needed.
boost::asio::awaitable<UsdValue> order_value_usd(const app::AppHandle& app, broker::Platform venue, OrderToValue order);

// "order value unknown ({why}); Max order size cannot be checked"
std::string order_value_unknown_text(std::string_view why);

}  // namespace crest::trading
