#pragma once
// The shared market records every adapter fills. JSON forms live with the records' codec (records.cpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace crest::broker {

struct Balance {
  std::string currency;
  double balance = 0;
  double available = 0;
  std::optional<std::string> platform;
};

struct Ticker {
  std::string pair;
  double ask = 0, bid = 0, last = 0;
  std::optional<double> high, low, volume;
};

struct BookLevel {
  double price = 0;
  double quantity = 0;
  std::optional<std::string> exchange;
};

struct OrderBook {
  std::string pair;
  std::optional<double> best_bid, best_ask, spread, spread_pct;  // written as null when absent
  std::vector<BookLevel> bids, asks;
  std::string total_bid_qty, total_ask_qty;
  std::optional<std::string> last_updated;
};

struct Order {
  std::string id;
  std::optional<std::string> order_id;
  std::string status, side, currency_pair;
  double quantity = 0, price = 0, amount = 0, fees = 0, net_amount = 0;
  std::string created_at;
  std::optional<double> filled;
  std::optional<std::string> platform;
};

struct Position {
  std::string pair, side;
  double size = 0;
  std::optional<double> entry, mark, pnl_usd, margin_usd, leverage, notional_usd;
  std::optional<std::string> platform;
};

struct Instrument {
  std::string symbol, base, quote, kind;
  std::optional<std::string> platform;
};

struct FundingRate {
  std::string pair;
  double rate = 0;
  std::optional<std::int64_t> next_funding_time;
};

struct PredictionMarket {
  std::string id;
  std::optional<std::string> event_ticker;
  std::string title;
  std::optional<std::string> subtitle, category;
  std::string status;
  std::optional<double> yes_price, no_price, yes_bid, yes_ask, no_bid, no_ask, volume, volume_24h, open_interest;
  std::optional<std::string> close_time, resolution_criteria, platform;
};

// One chart row: time (Unix seconds), open, high, low, close.
using Candle = std::array<double, 5>;

struct OrderParams {
  std::string side;
  std::string currency_pair;
  double quantity = 0;
  std::string order_type = "market";
  std::optional<double> price;
};

struct MarketFilter {
  std::optional<std::string> search, category, status, event_ticker;
  std::optional<std::uint32_t> limit;
};

}  // namespace crest::broker
