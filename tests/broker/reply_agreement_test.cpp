// The simdjson readers of every venue against the tree's view of the same replies: random books, order
// listings and the other replies in each venue's shape, then damaged copies of them.
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "broker/binance.h"
#include "broker/bitfinex.h"
#include "broker/bitget.h"
#include "broker/bitstamp.h"
#include "broker/coinbase.h"
#include "broker/cryptocom.h"
#include "broker/kalshi.h"
#include "broker/kraken.h"
#include "broker/okx.h"
#include "broker/sfox.h"
#include "support/reply_agreement.h"

namespace crest::broker {
namespace {

using test::agreement::Gen;

// [price, size, ...more] levels.
std::string array_side(Gen& g) {
  return g.array(g.items(g.pick(6), [&] {
    std::vector<std::string> level{g.number(), g.number()};
    for (int extra = g.pick(3); extra > 0; --extra) level.push_back(g.chance(50) ? g.number() : g.text("x"));
    if (g.chance(5)) level.resize(1);
    return g.array(level);
  }));
}

std::string okx_book(Gen& g) {
  std::string item = g.object({{"asks", array_side(g)}, {"bids", array_side(g)}, {"ts", g.chance(80) ? g.text("1700000000000") : g.number()}});
  std::vector<std::string> data;
  if (!g.chance(10)) data.push_back(item);
  if (g.chance(20)) data.push_back(g.object({{"asks", array_side(g)}}));
  return g.object({{"code", g.chance(90) ? g.text("0") : g.text("51001")}, {"msg", g.text("")}, {"data", g.array(data)}});
}

std::string okx_orders(Gen& g) {
  auto order = [&] {
    return g.object({{"ordId", g.text("612345")}, {"clOrdId", g.text(g.chance(50) ? "" : "c1")}, {"state", g.text("live")},
                     {"side", g.text("buy")}, {"instId", g.text("BTC-USDT")}, {"sz", g.number()}, {"px", g.number()},
                     {"accFillSz", g.number()}, {"avgPx", g.number()}, {"fee", g.number()},
                     {"cTime", g.chance(70) ? g.text("1700000000123") : g.number()}});
  };
  return g.object({{"code", g.chance(90) ? g.text("0") : g.text("1")}, {"msg", g.text("")}, {"data", g.array(g.items(g.pick(5), order))}});
}

std::string kraken_envelope(Gen& g, std::string result) {
  std::string error = g.chance(85) ? "[]" : g.array({g.text("EGeneral:Invalid arguments"), g.text("EQuery:Unknown asset pair")});
  return g.object({{"error", error}, {"result", std::move(result)}});
}

std::string kraken_depth(Gen& g) {
  auto entry = [&] { return g.object({{"asks", array_side(g)}, {"bids", array_side(g)}}); };
  std::vector<std::pair<std::string, std::string>> pairs{{"XXBTZUSD", entry()}};
  if (g.chance(30)) pairs.emplace_back("XETHZUSD", entry());
  if (g.chance(30)) pairs.emplace_back("last", g.number());
  return kraken_envelope(g, g.object(pairs));
}

std::string kraken_orders(Gen& g) {
  auto order = [&] {
    std::string descr = g.object({{"type", g.text(g.chance(50) ? "buy" : "SELL")}, {"pair", g.text("XBTUSD")}, {"price", g.number()}});
    return g.object({{"status", g.text(g.chance(70) ? "closed" : "open")}, {"descr", descr}, {"vol", g.number()}, {"price", g.number()},
                     {"cost", g.number()}, {"fee", g.number()}, {"vol_exec", g.number()}, {"opentm", g.number()}});
  };
  std::vector<std::pair<std::string, std::string>> orders;
  for (int i = g.pick(5); i > 0; --i) orders.emplace_back("O" + std::to_string(g.pick(4)) + "-TX", order());
  return kraken_envelope(g, g.object({{"closed", g.object(orders)}, {"count", "3"}}));
}

std::string bitget_envelope(Gen& g, std::string data) {
  return g.object({{"code", g.chance(90) ? g.text("00000") : g.text("40001")}, {"msg", g.text("success")}, {"data", std::move(data)}});
}

std::string bitget_book(Gen& g) { return bitget_envelope(g, g.object({{"asks", array_side(g)}, {"bids", array_side(g)}, {"ts", g.text("1")}})); }

std::string bitget_orders(Gen& g) {
  auto order = [&] {
    return g.object({{"symbol", g.text("BTCUSDT")}, {"orderId", g.text("1234")}, {"status", g.text("live")}, {"side", g.text("Buy")},
                     {"size", g.number()}, {"price", g.number()}, {"priceAvg", g.number()}, {"baseVolume", g.number()},
                     {"cTime", g.chance(70) ? g.text("1700000000123") : g.number()}});
  };
  return bitget_envelope(g, g.array(g.items(g.pick(5), order)));
}

std::string binance_book(Gen& g) { return g.object({{"lastUpdateId", g.number()}, {"bids", array_side(g)}, {"asks", array_side(g)}}); }

std::string binance_orders(Gen& g) {
  auto order = [&] {
    const char* ids[] = {"123", "\"456\"", "-7", "18446744073709551615", "18446744073709551616", "1.5", "1e2", "null"};
    const char* times[] = {"1700000000123", "\"1700000000123\"", "1.7e12", "-1", "9223372036854775808"};
    return g.object({{"symbol", g.text("BTCUSDT")}, {"orderId", ids[g.pick(8)]}, {"origQty", g.number()}, {"price", g.number()},
                     {"executedQty", g.number()}, {"status", g.text("NEW")}, {"side", g.text("SELL")}, {"time", times[g.pick(5)]}});
  };
  return g.array(g.items(g.pick(5), order));
}

std::string coinbase_book(Gen& g) {
  auto side = [&] {
    return g.array(g.items(g.pick(6), [&] { return g.object({{"price", g.number()}, {"size", g.number()}}); }));
  };
  std::string book = g.object({{"product_id", g.text("BTC-USD")}, {"bids", side()}, {"asks", side()},
                               {"time", g.text("2024-05-01T08:30:00.123456Z")}});
  return g.object({{"pricebook", book}, {"last", g.number()}});
}

std::string coinbase_orders(Gen& g) {
  auto order = [&] {
    std::vector<std::pair<std::string, std::string>> configs{
        {"limit_limit_gtc", g.object({{"base_size", g.number()}, {"limit_price", g.number()}})}};
    if (g.chance(30)) configs.emplace_back("market_market_ioc", g.object({{"base_size", g.number()}}));
    return g.object({{"order_id", g.text("0000-1")}, {"client_order_id", g.text(g.chance(50) ? "" : "c")}, {"status", g.text("FILLED")},
                     {"side", g.text("BUY")}, {"product_id", g.text("BTC-USD")}, {"created_time", g.text("2024-05-01T08:30:00Z")},
                     {"filled_size", g.number()}, {"average_filled_price", g.number()}, {"filled_value", g.number()},
                     {"total_fees", g.number()}, {"order_configuration", g.object(configs)}});
  };
  return g.object({{"orders", g.array(g.items(g.pick(5), order))}, {"has_next", "false"}});
}

std::string sfox_book(Gen& g) {
  return g.object({{"bids", array_side(g)}, {"asks", array_side(g)}, {"lastupdated", g.text("2024-01-01T00:00:00Z")}});
}

std::string sfox_orders(Gen& g) {
  auto order = [&] {
    const char* ids[] = {"123", "\"a-1\"", "-0", "1.5", "1e2", "18446744073709551616", "null", "[]"};
    const char* statuses[] = {"Started", "Done", "cancelled", "Expired", ""};
    return g.object({{"id", ids[g.pick(8)]}, {"status", g.text(statuses[g.pick(5)])}, {"action", g.text("Buy")},
                     {"pair", g.text("btcusd")}, {"quantity", g.number()}, {"price", g.number()}, {"filled", g.number()},
                     {"dateupdated", g.text("2024-01-01T00:00:00Z")}, {"date_added", g.text("2023-12-31")}});
  };
  return g.array(g.items(g.pick(5), order));
}

std::string kalshi_book(Gen& g) {
  return g.object({{"orderbook", g.object({{"yes", array_side(g)}, {"no", array_side(g)}})}});
}

std::string kalshi_orders(Gen& g) {
  auto order = [&] {
    return g.object({{"order_id", g.text("o-1")}, {"client_order_id", g.text(g.chance(50) ? "" : "zorve-1")},
                     {"status", g.text("resting")}, {"action", g.text("buy")}, {"side", g.text("no")},
                     {"ticker", g.text("KX-1")}, {"count", g.number()}, {"yes_price", g.number()},
                     {"created_time", g.text("2024-01-01T00:00:00Z")}, {"taker_fill_count", g.number()},
                     {"maker_fill_count", g.number()}});
  };
  return g.object({{"orders", g.array(g.items(g.pick(5), order))}, {"cursor", g.text("")}});
}

std::string cryptocom_envelope(Gen& g, std::string data) {
  const char* codes[] = {"0", "0", "0", "0", "\"0\"", "10002", "-0", "0.0", "9223372036854775808"};
  return g.object({{"id", g.number()}, {"code", codes[g.pick(9)]}, {"message", g.text("UNAUTHORIZED")},
                   {"result", g.object({{"data", std::move(data)}})}});
}

std::string cryptocom_book(Gen& g) {
  std::vector<std::string> data;
  if (!g.chance(10)) data.push_back(g.object({{"bids", array_side(g)}, {"asks", array_side(g)}, {"t", g.number()}}));
  if (g.chance(20)) data.push_back(g.object({{"asks", array_side(g)}}));
  return cryptocom_envelope(g, g.array(data));
}

std::string cryptocom_orders(Gen& g) {
  auto order = [&] {
    const char* ids[] = {"\"4611\"", "123", "1.5", "null", "18446744073709551615"};
    return g.object({{"order_id", ids[g.pick(5)]}, {"client_oid", g.text(g.chance(50) ? "" : "c1")}, {"status", g.text("ACTIVE")},
                     {"side", g.text("BUY")}, {"instrument_name", g.text("BTC_USDT")}, {"quantity", g.number()}, {"price", g.number()},
                     {"cumulative_value", g.number()}, {"cumulative_fee", g.number()}, {"cumulative_quantity", g.number()},
                     {"create_time", g.number()}});
  };
  return cryptocom_envelope(g, g.array(g.items(g.pick(5), order)));
}

std::string bitfinex_book(Gen& g) {
  if (g.chance(5)) return g.array({g.text("error"), g.number(), g.text("amount: invalid")});
  return g.array(g.items(g.pick(8), [&] {
    std::vector<std::string> row{g.number(), g.number(), g.number()};
    if (g.chance(10)) row.resize(2);
    return g.array(row);
  }));
}

std::string bitfinex_orders(Gen& g) {
  const char* ids[] = {"123456789", "\"abc\"", "1.5", "1e2", "null", "18446744073709551615"};
  return g.array(g.items(g.pick(5), [&] {
    std::vector<std::string> row{ids[g.pick(6)], "null", g.number(), g.text("tBTCUSD"), g.number(), g.number(), g.number(),
                                 g.number(), g.text("EXCHANGE LIMIT"), "null", "null", "null", "0", g.text("ACTIVE"),
                                 "null", "null", g.number(), g.number()};
    row.resize(g.pick(19));
    return g.array(row);
  }));
}

std::string bitstamp_book(Gen& g) {
  return g.object({{"timestamp", g.text("1700000000")}, {"bids", array_side(g)}, {"asks", array_side(g)}});
}

std::string bitstamp_orders(Gen& g) {
  if (g.chance(5)) return g.object({{"status", g.text("error")}, {"reason", g.text("Invalid nonce")}});
  return g.array(g.items(g.pick(5), [&] {
    const char* ids[] = {"\"1\"", "1234567890123", "1.5", "null"};
    return g.object({{"id", ids[g.pick(4)]}, {"datetime", g.text("2024-01-01 00:00:00")}, {"type", g.text(g.chance(50) ? "0" : "1")},
                     {"price", g.number()}, {"amount", g.number()}, {"currency_pair", g.text("BTC/USD")}});
  }));
}

// ---- tickers, candles, funding, positions and instruments ----

std::string okx_data(Gen& g, std::vector<std::string> items) {
  std::string data = g.chance(5) ? g.object({{"0", g.array(items)}}) : g.array(items);
  return g.object({{"code", g.chance(90) ? g.text("0") : g.text("51001")}, {"msg", g.text("")}, {"data", std::move(data)}});
}

std::string okx_ticker(Gen& g) {
  return okx_data(g, g.items(g.pick(3), [&] {
    return g.object({{"instId", g.text("BTC-USDT")}, {"askPx", g.number()}, {"bidPx", g.number()}, {"last", g.number()},
                     {"high24h", g.number()}, {"low24h", g.number()}, {"vol24h", g.number()}});
  }));
}

// [time, open, high, low, close, ...more] rows, some short.
std::string candle_rows(Gen& g, std::string (*time)(Gen&)) {
  return g.array(g.items(g.pick(6), [&] {
    std::vector<std::string> row{time(g)};
    for (int i = 0; i < 4; ++i) row.push_back(g.number());
    for (int extra = g.pick(3); extra > 0; --extra) row.push_back(g.number());
    if (g.chance(10)) row.resize(static_cast<std::size_t>(g.pick(5)));
    return g.array(row);
  }));
}

std::string okx_candles(Gen& g) {
  std::string rows = candle_rows(g, [](Gen& g) {
    const char* times[] = {"\"1700000060000\"", "\"1700000000000\"", "\"1700000000500\"", "1700000000000", "\"x\"", "\"1.7e12\""};
    return std::string(times[g.pick(6)]);
  });
  return g.object({{"code", g.chance(90) ? g.text("0") : g.text("51001")}, {"msg", g.text("")}, {"data", rows}});
}

std::string okx_funding(Gen& g) {
  return okx_data(g, g.items(g.pick(3), [&] {
    const char* times[] = {"\"1700000000000\"", "1700000000000", "\"+17\"", "\"1.5\"", "\"99999999999999999999\"", "null"};
    return g.object({{"instId", g.text("BTC-USDT-SWAP")}, {"fundingRate", g.number()}, {"nextFundingTime", times[g.pick(6)]}});
  }));
}

std::string okx_positions(Gen& g) {
  return okx_data(g, g.items(g.pick(5), [&] {
    const char* sides[] = {"long", "short", "net", ""};
    return g.object({{"instId", g.text("BTC-USDT-SWAP")}, {"pos", g.chance(20) ? std::string("\"0\"") : g.number()},
                     {"posSide", g.text(sides[g.pick(4)])}, {"avgPx", g.number()}, {"markPx", g.number()}, {"upl", g.number()},
                     {"lever", g.number()}, {"notionalUsd", g.number()}, {"margin", g.number()}, {"imr", g.number()},
                     {"mgnMode", g.text("cross")}});
  }));
}

std::string okx_instruments(Gen& g) {
  return okx_data(g, g.items(g.pick(5), [&] {
    std::vector<std::pair<std::string, std::string>> members{
        {"instId", g.text("BTC-USDT")}, {"baseCcy", g.text("BTC")}, {"quoteCcy", g.text("USDT")}};
    if (!g.chance(20)) members.emplace_back("state", g.text(g.chance(70) ? "live" : "suspend"));
    return g.object(members);
  }));
}

std::string bitget_ticker(Gen& g) {
  return bitget_envelope(g, g.array(g.items(g.pick(3), [&] {
    return g.object({{"symbol", g.text("BTCUSDT")}, {"askPr", g.number()}, {"bidPr", g.number()}, {"lastPr", g.number()},
                     {"high24h", g.number()}, {"low24h", g.number()}, {"baseVolume", g.number()}});
  })));
}

std::string bitget_instruments(Gen& g) {
  return bitget_envelope(g, g.array(g.items(g.pick(5), [&] {
    return g.object({{"symbol", g.text("BTCUSDT")}, {"baseCoin", g.text("BTC")}, {"quoteCoin", g.text("USDT")},
                     {"status", g.text(g.chance(70) ? "online" : "offline")}});
  })));
}

std::string binance_ticker(Gen& g) {
  return g.object({{"symbol", g.text("BTCUSDT")}, {"askPrice", g.number()}, {"bidPrice", g.number()}, {"lastPrice", g.number()},
                   {"highPrice", g.number()}, {"lowPrice", g.number()}, {"volume", g.number()}, {"count", "12"}});
}

std::string binance_instruments(Gen& g) {
  auto symbols = g.array(g.items(g.pick(5), [&] {
    return g.object({{"symbol", g.text("BTCUSDT")}, {"status", g.text(g.chance(70) ? "TRADING" : "BREAK")},
                     {"baseAsset", g.text("BTC")}, {"quoteAsset", g.text("USDT")},
                     {"filters", R"([{"filterType":"PRICE_FILTER","minPrice":"0.01"}])"}});
  }));
  return g.object({{"timezone", g.text("UTC")}, {"symbols", symbols}});
}

// A Kraken result keyed by pair (and "last"), the entries made by make().
template <class Make>
std::string kraken_pairs(Gen& g, Make&& make) {
  const char* keys[] = {"XXBTZUSD", "XETHZUSD", "A", "last"};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = g.pick(4); i > 0; --i) pairs.emplace_back(keys[g.pick(4)], make());
  return kraken_envelope(g, g.chance(5) ? g.array({}) : g.object(pairs));
}

std::string kraken_ticker(Gen& g) {
  return kraken_pairs(g, [&] {
    auto values = [&] { return g.array(g.items(g.pick(4), [&] { return g.number(); })); };
    return g.object({{"a", values()}, {"b", values()}, {"c", values()}, {"h", values()}, {"l", values()}, {"v", values()}});
  });
}

std::string kraken_candles(Gen& g) {
  return kraken_pairs(g, [&] {
    return g.chance(10) ? g.number() : candle_rows(g, [](Gen& g) { return std::to_string(1700000000 + 60 * g.pick(3)); });
  });
}

std::string kraken_instruments(Gen& g) {
  const char* names[] = {"XXBTZUSD", "XETHZUSD", "ADAUSD", "B"};
  const char* ws[] = {"XBT/USD", "ETH/USD", "A/B/C", "XBT/", "/USD", "XBTUSD"};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = g.pick(5); i > 0; --i) {
    std::vector<std::pair<std::string, std::string>> info{{"altname", g.text("XBTUSD")}, {"wsname", g.text(ws[g.pick(6)])}};
    if (g.chance(10)) info.pop_back();
    info.emplace_back("base", g.text("XXBT"));
    pairs.emplace_back(names[g.pick(4)], g.object(info));
  }
  return kraken_envelope(g, g.object(pairs));
}

// ---- Coinbase: ticker (product, then best bid and ask), candles, products ----

std::string coinbase_product(Gen& g) {
  return g.object({{"product_id", g.text("BTC-USD")}, {"price", g.number()}, {"volume_24h", g.number()}});
}

std::string coinbase_best_bid_ask(Gen& g) {
  auto side = [&] { return g.array(g.items(g.pick(3), [&] { return g.object({{"price", g.number()}, {"size", g.number()}}); })); };
  auto book = [&] { return g.object({{"product_id", g.text("BTC-USD")}, {"bids", side()}, {"asks", side()}}); };
  return g.object({{"pricebooks", g.array(g.items(g.pick(3), book))}});
}

// Starts from a few values, so that equal ones show the sort keeps their order.
std::string candle_time(Gen& g, std::string_view base) {
  std::string t = std::string(base) + std::to_string(g.pick(4));
  switch (g.pick(6)) {
    case 0: return g.number();
    case 1: return t;
    default: return g.text(t);
  }
}

std::string coinbase_candles(Gen& g) {
  auto candle = [&] {
    return g.object({{"start", candle_time(g, "170000000")}, {"open", g.number()}, {"high", g.number()},
                     {"low", g.number()}, {"close", g.number()}});
  };
  return g.object({{"candles", g.array(g.items(g.pick(6), candle))}});
}

std::string coinbase_products(Gen& g) {
  const char* ids[] = {"BTC-USD", "A-B-C", "ABC", "-USD", "ETH-", "SOL-EUR"};
  auto product = [&] {
    return g.object({{"product_id", g.text(ids[g.pick(6)])}, {"product_type", g.text(g.chance(80) ? "SPOT" : "FUTURE")},
                     {"status", g.text(g.chance(80) ? "online" : "offline")}});
  };
  return g.object({{"products", g.array(g.items(g.pick(6), product))}, {"num_products", "6"}});
}

// ---- Crypto.com: ticker, candles, funding, positions, instruments ----

const char* cryptocom_time(Gen& g) {
  const char* times[] = {"3000", "1500", "1000", "\"1000\"", "1.5e3", "-0", "-1500", "9223372036854775807",
                         "9223372036854775808", "null"};
  return times[g.pick(10)];
}

std::string cryptocom_tickers(Gen& g) {
  auto ticker = [&] {
    return g.object({{"i", g.text("BTC_USDT")}, {"k", g.number()}, {"b", g.number()}, {"a", g.number()}, {"h", g.number()},
                     {"l", g.number()}, {"v", g.number()}, {"t", cryptocom_time(g)}});
  };
  return cryptocom_envelope(g, g.array(g.items(g.pick(3), ticker)));
}

std::string cryptocom_candles(Gen& g) {
  auto candle = [&] {
    return g.object({{"t", cryptocom_time(g)}, {"o", g.number()}, {"h", g.number()}, {"l", g.number()}, {"c", g.number()}});
  };
  return cryptocom_envelope(g, g.array(g.items(g.pick(6), candle)));
}

std::string cryptocom_funding(Gen& g) {
  auto value = [&] { return g.object({{"v", g.number()}, {"t", cryptocom_time(g)}}); };
  return cryptocom_envelope(g, g.array(g.items(g.pick(3), value)));
}

std::string cryptocom_positions(Gen& g) {
  auto position = [&] {
    std::vector<std::pair<std::string, std::string>> members{{"instrument_name", g.text("BTCUSD-PERP")}};
    for (const char* key : {"quantity", "cost", "mark_price", "open_position_pnl"})
      if (g.chance(80)) members.emplace_back(key, g.chance(20) ? (g.chance(50) ? "\"-2\"" : "0") : g.number());
    return g.object(members);
  };
  return cryptocom_envelope(g, g.array(g.items(g.pick(5), position)));
}

std::string cryptocom_instruments(Gen& g) {
  auto instrument = [&] {
    const char* tradable[] = {"true", "false", "\"false\"", "null", "0"};
    std::vector<std::pair<std::string, std::string>> members{
        {"symbol", g.text("BTC_USDT")}, {"inst_type", g.text(g.chance(75) ? "CCY_PAIR" : "PERPETUAL_SWAP")},
        {"base_ccy", g.text("BTC")}, {"quote_ccy", g.text("USDT")}};
    if (g.chance(70)) members.emplace_back("tradable", tradable[g.pick(5)]);
    return g.object(members);
  };
  return cryptocom_envelope(g, g.array(g.items(g.pick(5), instrument)));
}

// ---- sFOX: fills, balances, tickers, candles, instruments ----

std::string sfox_fills(Gen& g) {
  const char* ids[] = {"77", "\"t2\"", "\"\"", "1.5", "18446744073709551616", "null", "-0"};
  auto fill = [&] {
    return g.object({{"trade_id", ids[g.pick(7)]}, {"order_id", ids[g.pick(7)]}, {"action", g.text("Sell")},
                     {"currency_pair", g.text("btcusd")}, {"quantity", g.number()}, {"price", g.number()},
                     {"amount", g.number()}, {"fees", g.number()}, {"net_amount", g.number()},
                     {"date_updated", g.text("2024-01-01")}});
  };
  return g.object({{"data", g.array(g.items(g.pick(5), fill))}});
}

std::string sfox_balances(Gen& g) {
  auto amounts = [&] {
    std::vector<std::pair<std::string, std::string>> members;
    if (g.chance(80)) members.emplace_back("balance", g.number());
    if (g.chance(60)) members.emplace_back("available", g.number());
    return members;
  };
  const char* currencies[] = {"usd", "btc", "eth", "Sol", "zero"};
  switch (g.pick(10)) {
    case 0: {
      const char* scalars[] = {"5", "\"x\"", "null", "true"};
      return scalars[g.pick(4)];
    }
    case 1:
    case 2:
    case 3:
    case 4:
      return g.array(g.items(g.pick(5), [&] {
        auto members = amounts();
        members.emplace_back("currency", g.text(currencies[g.pick(5)]));
        return g.object(members);
      }));
    default: {
      std::vector<std::pair<std::string, std::string>> members;
      for (int i = g.pick(5); i > 0; --i)
        members.emplace_back(currencies[g.pick(5)], g.chance(60) ? g.object(amounts()) : g.number());
      return g.object(members);
    }
  }
}

std::string sfox_best_price(Gen& g) {
  std::vector<std::pair<std::string, std::string>> members;
  for (const char* key : {"ask", "ask_price", "bid", "bid_price"})
    if (g.chance(60)) members.emplace_back(key, g.number());
  return g.chance(5) ? g.array({g.object(members)}) : g.object(members);
}

std::string sfox_market_ticker(Gen& g) {
  auto ticker = [&] {
    std::vector<std::pair<std::string, std::string>> members;
    for (const char* key : {"last", "high", "low", "volume"})
      if (g.chance(70)) members.emplace_back(key, g.number());
    return g.object(members);
  };
  return g.chance(50) ? g.array(g.items(g.pick(3), ticker)) : ticker();
}

std::string sfox_candles(Gen& g) {
  auto candle = [&] {
    return g.object({{"start_time", candle_time(g, "30")}, {"open_price", g.number()}, {"high_price", g.number()},
                     {"low_price", g.number()}, {"close_price", g.number()}, {"volume", g.number()}});
  };
  std::string rows = g.array(g.items(g.pick(6), candle));
  return g.chance(50) ? rows : g.object({{"candlesticks", rows}});
}

std::string sfox_markets(Gen& g) {
  const char* pairs[] = {"btcusd", "BTCUSDT", "btcusdt", "usdt", "ethbtc", "btcjpy", "", "solusd"};
  return g.array(g.items(g.pick(7), [&] { return g.object({{"pair", g.text(pairs[g.pick(8)])}}); }));
}

std::string bitfinex_wallets(Gen& g) {
  if (g.chance(5)) return g.array({g.text("error"), g.number(), g.text("apikey: invalid")});
  const char* wallets[] = {"exchange", "margin", "funding", "Exchange"};
  return g.array(g.items(g.pick(6), [&] {
    std::vector<std::string> row{g.text(wallets[g.pick(4)]), g.text("btc"), g.number(), g.number(), g.chance(30) ? "null" : g.number()};
    if (g.chance(30)) row.resize(static_cast<std::size_t>(g.pick(5)));
    return g.array(row);
  }));
}

std::string bitfinex_ticker(Gen& g) {
  if (g.chance(5)) return g.array({g.text("error"), g.number(), g.text("symbol: invalid")});
  if (g.chance(5)) return g.object({{"bid", g.number()}});
  std::vector<std::string> items;
  for (int i = g.pick(12); i > 0; --i) items.push_back(g.number());
  return g.array(items);
}

std::string bitfinex_pairs(Gen& g) {
  if (g.chance(5)) return g.array({g.text("error"), g.number(), g.text("busy")});
  const char* names[] = {"BTCUSD", "ETHBTC", "BTCUST", "TESTBTC:TESTUSD", "USD", "ABCXYZ", "", ":USD", "X:", "ETHEUR"};
  auto list = [&] { return g.array(g.items(g.pick(6), [&] { return g.text(names[g.pick(10)]); })); };
  std::vector<std::string> rows;
  for (int i = g.pick(3); i > 0; --i) rows.push_back(g.chance(85) ? list() : g.text("x"));
  return g.array(rows);
}

std::string bitstamp_balances(Gen& g) {
  if (g.chance(5)) return g.object({{"status", g.text("error")}, {"reason", g.chance(50) ? g.text("Invalid nonce") : R"({"__all__":["x"]})"}});
  return g.array(g.items(g.pick(5), [&] {
    return g.object({{"currency", g.text("btc")}, {"total", g.number()}, {"available", g.number()}, {"reserved", g.number()}});
  }));
}

std::string bitstamp_ticker(Gen& g) {
  return g.object({{"ask", g.number()}, {"bid", g.number()}, {"last", g.number()}, {"high", g.number()}, {"low", g.number()},
                   {"volume", g.number()}, {"timestamp", g.text("1700000000")}});
}

std::string bitstamp_pairs(Gen& g) {
  const char* names[] = {"BTC/USD", "ETH/EUR", "/USD", "BTC/", "BTCUSD", ""};
  return g.array(g.items(g.pick(5), [&] {
    return g.object({{"trading", g.text(g.chance(70) ? "Enabled" : "Disabled")}, {"url_symbol", g.text(g.chance(85) ? "btcusd" : "")},
                     {"name", g.text(names[g.pick(6)])}, {"base_decimals", g.number()}});
  }));
}

std::string kalshi_balance(Gen& g) {
  const char* cents[] = {"12345", "0", "-5", "500", "\"12345\"", "1.5", "null"};
  return g.object({{"balance", cents[g.pick(7)]}, {"payout", cents[g.pick(7)]}, {"updated_ts", g.number()}});
}

// A market object with any of its price, figure and text members.
std::string kalshi_market(Gen& g) {
  const char* cents[] = {"45", "\"45\"", "4.5", "null", "0"};
  std::vector<std::pair<std::string, std::string>> members{{"ticker", g.text("KX-1")}, {"title", g.text("Fed cut?")}};
  for (const char* key : {"event_ticker", "subtitle", "sub_title", "yes_sub_title", "category", "status", "close_time", "rules_primary"})
    if (g.chance(40)) members.emplace_back(key, g.text("t"));
  for (const char* key : {"last_price", "yes_bid", "yes_ask", "no_bid", "no_ask"}) {
    if (g.chance(50)) members.emplace_back(key, cents[g.pick(5)]);
    if (g.chance(50)) members.emplace_back(std::string(key) + "_dollars", g.number());
  }
  for (const char* key : {"volume", "volume_24h", "open_interest"}) {
    if (g.chance(50)) members.emplace_back(key, g.number());
    if (g.chance(50)) members.emplace_back(std::string(key) + "_fp", g.number());
  }
  return g.object(members);
}

std::string kalshi_ticker(Gen& g) { return g.object({{"market", g.chance(90) ? kalshi_market(g) : g.text("x")}}); }

std::string kalshi_markets(Gen& g) {
  return g.object({{"markets", g.array(g.items(g.pick(5), [&] { return kalshi_market(g); }))}, {"cursor", g.text("")}});
}

std::string kalshi_events(Gen& g) {
  auto event = [&] {
    std::vector<std::pair<std::string, std::string>> members{
        {"markets", g.chance(90) ? g.array(g.items(g.pick(4), [&] { return kalshi_market(g); })) : g.text("x")}};
    if (g.chance(70)) members.emplace_back("category", g.text("Economics"));
    if (g.chance(70)) members.emplace_back("title", g.text("Fed in June"));
    return g.object(members);
  };
  return g.object({{"events", g.array(g.items(g.pick(4), event))}, {"cursor", g.text("")}});
}

std::string kalshi_series(Gen& g) {
  return g.object({{"series", g.array(g.items(g.pick(5), [&] { return g.object({{"ticker", g.text("KX-A")}, {"title", g.text("A")}}); }))}});
}

template <class T>
using Reader = std::function<Result<T>(std::string&)>;

struct Case {
  const char* name;
  const venue::Policy* policy;
  std::string (*reply)(Gen&);
  std::function<void(const venue::Policy&, const std::string&, bool damaged, bool cut)> check;
};

template <class T>
auto checker(Reader<T> read) {
  return [read](const venue::Policy& policy, const std::string& reply, bool damaged, bool cut) {
    if (damaged) test::agreement::check_damaged(policy, read, reply, cut);
    else test::agreement::check(read, reply);
  };
}

const std::string kPair = "BTC-USDT";

TEST(ReplyAgreement, ReadersSeeWhatTheTreeSeesInRandomAndDamagedReplies) {
  const Case cases[] = {
      {"okx book", &kOkxGet, okx_book, checker<OrderBook>([](std::string& b) { return okx_read_book(b, kPair); })},
      {"okx orders", &kOkxGet, okx_orders, checker<std::vector<Order>>(okx_read_orders)},
      {"kraken depth", &kKraken, kraken_depth, checker<OrderBook>([](std::string& b) { return kraken_read_depth(b, kPair); })},
      {"kraken orders", &kKraken, kraken_orders,
       checker<std::vector<Order>>([](std::string& b) { return kraken_read_orders(b, "closed", std::string_view("closed")); })},
      {"bitget book", &kBitget, bitget_book, checker<OrderBook>([](std::string& b) { return bitget_read_book(b, kPair); })},
      {"bitget orders", &kBitget, bitget_orders, checker<std::vector<Order>>(bitget_read_orders)},
      {"binance book", &kBinance, binance_book, checker<OrderBook>([](std::string& b) { return binance_read_book(b, kPair); })},
      {"binance orders", &kBinance, binance_orders, checker<std::vector<Order>>(binance_read_orders)},
      {"coinbase book", &kCoinbase, coinbase_book, checker<OrderBook>([](std::string& b) { return coinbase_read_book(b, kPair); })},
      {"coinbase orders", &kCoinbase, coinbase_orders, checker<std::vector<Order>>(coinbase_read_orders)},
      {"sfox book", &kSfox, sfox_book, checker<OrderBook>([](std::string& b) { return sfox_read_book(b, kPair); })},
      {"sfox orders", &kSfox, sfox_orders, checker<std::vector<Order>>(sfox_read_open_orders)},
      {"kalshi book", &kKalshiPublic, kalshi_book, checker<OrderBook>([](std::string& b) { return kalshi_read_book(b, kPair); })},
      {"kalshi orders", &kKalshiSigned, kalshi_orders,
       [](const venue::Policy& policy, const std::string& reply, bool damaged, bool cut) {
         // An empty signed reply is null by rule, not a reply cut short.
         if (!reply.empty()) checker<std::vector<Order>>(kalshi_read_orders)(policy, reply, damaged, cut);
       }},
      {"cryptocom book", &kCryptocom, cryptocom_book, checker<OrderBook>([](std::string& b) { return cryptocom_read_book(b, kPair); })},
      {"cryptocom orders", &kCryptocom, cryptocom_orders,
       checker<std::vector<Order>>([](std::string& b) { return cryptocom_read_orders(b, std::nullopt); })},
      {"bitfinex book", &kBitfinex, bitfinex_book, checker<OrderBook>([](std::string& b) { return bitfinex_read_book(b, kPair); })},
      {"bitfinex orders", &kBitfinex, bitfinex_orders, checker<std::vector<Order>>(bitfinex_read_orders)},
      {"bitstamp book", &kBitstamp, bitstamp_book, checker<OrderBook>([](std::string& b) { return bitstamp_read_book(b, kPair); })},
      {"bitstamp orders", &kBitstamp, bitstamp_orders, checker<std::vector<Order>>(bitstamp_read_open_orders)},
      {"okx ticker", &kOkxGet, okx_ticker, checker<Ticker>([](std::string& b) { return okx_read_ticker(b, kPair); })},
      {"okx candles", &kOkxGet, okx_candles, checker<std::vector<Candle>>(okx_read_candles)},
      {"okx funding", &kOkxGet, okx_funding,
       checker<std::optional<FundingRate>>([](std::string& b) { return okx_read_funding_rate(b, kPair); })},
      {"okx positions", &kOkxGet, okx_positions, checker<std::vector<Position>>(okx_read_positions)},
      {"okx instruments", &kOkxGet, okx_instruments, checker<std::vector<Instrument>>(okx_read_instruments)},
      {"bitget ticker", &kBitget, bitget_ticker, checker<Ticker>([](std::string& b) { return bitget_read_ticker(b, kPair); })},
      {"bitget instruments", &kBitget, bitget_instruments, checker<std::vector<Instrument>>(bitget_read_instruments)},
      {"binance ticker", &kBinance, binance_ticker, checker<Ticker>([](std::string& b) { return binance_read_ticker(b, kPair); })},
      {"binance instruments", &kBinance, binance_instruments, checker<std::vector<Instrument>>(binance_read_instruments)},
      {"kraken ticker", &kKraken, kraken_ticker, checker<Ticker>([](std::string& b) { return kraken_read_ticker(b, kPair); })},
      {"kraken candles", &kKraken, kraken_candles, checker<std::vector<Candle>>(kraken_read_candles)},
      {"kraken instruments", &kKraken, kraken_instruments, checker<std::vector<Instrument>>(kraken_read_instruments)},
      {"coinbase product", &kCoinbase, coinbase_product,
       checker<Ticker>([](std::string& b) { return coinbase_read_product(b, "BTC-USD"); })},
      {"coinbase best bid and ask", &kCoinbase, coinbase_best_bid_ask,
       checker<Ticker>([](std::string& b) { return coinbase_read_best_bid_ask(b, Ticker{"BTC-USD", 0, 0, 5, {}, {}, 1}); })},
      {"coinbase candles", &kCoinbase, coinbase_candles,
       checker<std::vector<Candle>>([](std::string& b) { return coinbase_read_candles(b); })},
      {"coinbase products", &kCoinbase, coinbase_products,
       checker<std::vector<Instrument>>([](std::string& b) { return coinbase_read_instruments(b); })},
      {"cryptocom ticker", &kCryptocom, cryptocom_tickers,
       checker<Ticker>([](std::string& b) { return cryptocom_read_ticker(b, "BTC_USDT"); })},
      {"cryptocom candles", &kCryptocom, cryptocom_candles,
       checker<std::vector<Candle>>([](std::string& b) { return cryptocom_read_candles(b); })},
      {"cryptocom funding", &kCryptocom, cryptocom_funding,
       checker<std::optional<FundingRate>>([](std::string& b) { return cryptocom_read_funding(b, "BTCUSD-PERP"); })},
      {"cryptocom positions", &kCryptocom, cryptocom_positions,
       checker<std::vector<Position>>([](std::string& b) { return cryptocom_read_positions(b); })},
      {"cryptocom instruments", &kCryptocom, cryptocom_instruments,
       checker<std::vector<Instrument>>([](std::string& b) { return cryptocom_read_instruments(b); })},
      {"sfox fills", &kSfox, sfox_fills, checker<std::vector<Order>>([](std::string& b) { return sfox_read_fills(b); })},
      {"sfox balances", &kSfox, sfox_balances,
       checker<std::vector<Balance>>([](std::string& b) { return sfox_read_balances(b); })},
      {"sfox best price", &kSfox, sfox_best_price,
       checker<Ticker>([](std::string& b) { return sfox_read_ticker(b, true, "BTCUSD"); })},
      {"sfox market ticker", &kSfox, sfox_market_ticker,
       checker<Ticker>([](std::string& b) { return sfox_read_ticker(b, false, "BTCUSD"); })},
      {"sfox candles", &kSfox, sfox_candles,
       checker<std::vector<Candle>>([](std::string& b) { return sfox_read_candles(b); })},
      {"sfox instruments", &kSfox, sfox_markets,
       checker<std::vector<Instrument>>([](std::string& b) { return sfox_read_instruments(b); })},
      {"bitfinex wallets", &kBitfinex, bitfinex_wallets, checker<std::vector<Balance>>([](std::string& b) { return bitfinex_read_wallets(b); })},
      {"bitfinex ticker", &kBitfinex, bitfinex_ticker, checker<Ticker>([](std::string& b) { return bitfinex_read_ticker(b, kPair); })},
      {"bitfinex pairs", &kBitfinex, bitfinex_pairs, checker<std::vector<Instrument>>([](std::string& b) { return bitfinex_read_pairs(b); })},
      {"bitstamp balances", &kBitstamp, bitstamp_balances,
       checker<std::vector<Balance>>([](std::string& b) { return bitstamp_read_balances(b); })},
      {"bitstamp ticker", &kBitstamp, bitstamp_ticker, checker<Ticker>([](std::string& b) { return bitstamp_read_ticker(b, kPair); })},
      {"bitstamp pairs", &kBitstamp, bitstamp_pairs, checker<std::vector<Instrument>>([](std::string& b) { return bitstamp_read_pairs(b); })},
      {"kalshi balances", &kKalshiSigned, kalshi_balance,
       [](const venue::Policy& policy, const std::string& reply, bool damaged, bool cut) {
         if (!reply.empty()) checker<std::vector<Balance>>([](std::string& b) { return kalshi_read_balances(b); })(policy, reply, damaged, cut);
       }},
      {"kalshi ticker", &kKalshiPublic, kalshi_ticker, checker<Ticker>([](std::string& b) { return kalshi_read_ticker(b, kPair); })},
      {"kalshi markets", &kKalshiPublic, kalshi_markets, checker<std::vector<PredictionMarket>>(kalshi_read_markets)},
      {"kalshi events", &kKalshiPublic, kalshi_events, checker<std::vector<PredictionMarket>>(kalshi_read_event_markets)},
      {"kalshi series", &kKalshiPublic, kalshi_series, checker<std::vector<std::string>>(kalshi_read_series_tickers)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gen g(20261227);
    for (int i = 0; i < 300; ++i) {
      std::string reply = c.reply(g);
      ASSERT_NO_FATAL_FAILURE(c.check(*c.policy, reply, false, false));
      for (int d = 0; d < 4; ++d) {
        bool cut = false;
        std::string damaged = test::agreement::damage(g, reply, cut);
        ASSERT_NO_FATAL_FAILURE(c.check(*c.policy, damaged, true, cut));
      }
    }
  }
}

}  // namespace
}  // namespace crest::broker
