#pragma once
// Chart candles from the public chart-data service, without credentials.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/command_table.h"
#include "broker/records.h"

namespace crest::commands {

inline constexpr std::string_view kChartDataEndpoint = "chart_data";
inline constexpr std::string_view kChartDataDefaultUrl = "https://chartdata.sfox.com";

struct ChartRange {
  std::int64_t period_s;  // candle length
  std::int64_t range_s;   // span covered, ending now
};

// "1D", "1W", "1M", "3M" (exact); anything else reads as "1W".
ChartRange chart_range(std::string_view timeframe);

// The service's pair: lower-cased, every "-" and "/" removed.
std::string chart_symbol(std::string_view pair);

// "/candlesticks?pair=..&startTime=..&endTime=..&period=.." for the clock reading `now_s`.
std::string chart_query(std::string_view pair, std::string_view timeframe, std::int64_t now_s);

// One reply row, or none when it lacks a member or its start_time is not a JSON number.
std::optional<broker::Candle> parse_chartdata_candle(const Json& row);

boost::asio::awaitable<app::Reply> fetch_ohlcv(app::AppHandle app, Json args);

}  // namespace crest::commands
