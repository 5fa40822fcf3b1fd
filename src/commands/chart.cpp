#include "commands/chart.h"

#include <chrono>
#include <vector>

#include "broker/records_json.h"
#include "broker/text_case.h"
#include "broker/venue_http.h"
#include "json/codec.h"
#include "json/number_text.h"
#include "net/http_client.h"
#include "util/clock.h"
#include "util/format.h"

namespace crest::commands {

namespace {

constexpr auto kChartTimeout = std::chrono::seconds(15);

double price_value(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return json::parse_decimal(v.get_ref<const std::string&>()).value_or(0.0);
  return 0;
}

}  // namespace

ChartRange chart_range(std::string_view timeframe) {
  if (timeframe == "1D") return {900, 86'400};
  if (timeframe == "1M") return {21'600, 2'592'000};
  if (timeframe == "3M") return {86'400, 7'776'000};
  return {3'600, 604'800};
}

std::string chart_symbol(std::string_view pair) {
  std::string out;
  for (char c : broker::unicode_lower(pair))
    if (c != '-' && c != '/') out += c;
  return out;
}

std::string chart_query(std::string_view pair, std::string_view timeframe, std::int64_t now_s) {
  const auto range = chart_range(timeframe);
  const std::int64_t start = now_s < range.range_s ? 0 : now_s - range.range_s;
  // The pair comes from the page: encoded so it cannot add or change query parameters.
  return util::format("/candlesticks?pair={}&startTime={}&endTime={}&period={}",
                      broker::venue::percent_encode(chart_symbol(pair)), start, now_s, range.period_s);
}

std::optional<broker::Candle> parse_chartdata_candle(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  static constexpr const char* kPrices[] = {"open_price", "high_price", "low_price", "close_price"};
  auto time = row.find("start_time");
  if (time == row.end() || !time->is_number()) return std::nullopt;
  broker::Candle c{time->get<double>(), 0, 0, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    auto it = row.find(kPrices[i]);
    if (it == row.end()) return std::nullopt;
    c[i + 1] = price_value(*it);
  }
  return c;
}

boost::asio::awaitable<app::Reply> fetch_ohlcv(app::AppHandle app, Json args) {
  const auto pair = app::arg_string(args, "pair");
  const auto timeframe = app::arg_string(args, "timeframe");
  const auto since_epoch = util::clock().now().time_since_epoch();
  if (since_epoch.count() < 0) co_return fail("system clock is set before the Unix epoch");
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  const auto& endpoints = app->endpoints();
  std::string base = endpoints.url(kChartDataEndpoint, kChartDataDefaultUrl);
  while (base.ends_with('/')) base.pop_back();
  // A client of its own for this one request: nothing is pooled between charts.
  net::HttpClientOptions options;
  options.timeout = kChartTimeout;
  options.pool_idle_per_host = 0;
  options.extra_ca_pem = endpoints.extra_ca_pem;
  auto client = net::HttpClient::create(std::move(options));
  if (!client) co_return fail(std::move(client.error()));

  net::HttpRequest request;
  request.url = base + chart_query(pair, timeframe, now_s);
  request.headers.push_back({"User-Agent", "ZORVE/2.0"});
  auto res = co_await (*client)->send(std::move(request));
  if (!res) co_return fail(res.error().text());
  if (res->status < 200 || res->status > 299) co_return fail(util::format("sFOX chartdata {}: {}", res->status, res->body));

  auto doc = json::parse(res->body);
  if (!doc) co_return fail(net::HttpError{net::HttpErrorKind::Decode, {}, doc.error()}.text());
  const Json* rows = nullptr;
  if (doc->is_array()) rows = &*doc;
  else if (doc->is_object()) {
    auto it = doc->find("candlesticks");
    if (it != doc->end() && it->is_array()) rows = &*it;
  }
  std::vector<broker::Candle> candles;
  if (rows) {
    candles.reserve(rows->size());
    for (const auto& row : *rows)
      if (auto c = parse_chartdata_candle(row)) candles.push_back(*c);
  }
  broker::sort_candles(candles);
  co_return json::to_compact(candles);
}

}  // namespace crest::commands
