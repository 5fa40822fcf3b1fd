#include <string>

#include <gtest/gtest.h>

#include "app/headless_host.h"
#include "commands/chart.h"
#include "support/command_call.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace crest::commands {
namespace {

TEST(ChartQuery, RangesAndSymbols) {
  struct Case {
    const char* pair;
    const char* timeframe;
    std::int64_t now_s;
    const char* want;
  };
  const Case cases[] = {
      {"BTC-USD", "1D", 1'700'000'000, "/candlesticks?pair=btcusd&startTime=1699913600&endTime=1700000000&period=900"},
      {"ETH/USDT", "1W", 1'700'000'000, "/candlesticks?pair=ethusdt&startTime=1699395200&endTime=1700000000&period=3600"},
      {"btcusd", "1M", 1'700'000'000, "/candlesticks?pair=btcusd&startTime=1697408000&endTime=1700000000&period=21600"},
      {"btcusd", "3M", 1'700'000'000, "/candlesticks?pair=btcusd&startTime=1692224000&endTime=1700000000&period=86400"},
      {"btcusd", "1d", 1'700'000'000, "/candlesticks?pair=btcusd&startTime=1699395200&endTime=1700000000&period=3600"},
      {"btcusd", "", 1000, "/candlesticks?pair=btcusd&startTime=0&endTime=1000&period=3600"},
      // The page's text cannot add query parameters.
      {"btc&period=1", "1D", 1'700'000'000,
       "/candlesticks?pair=btc%26period%3D1&startTime=1699913600&endTime=1700000000&period=900"},
  };
  for (const auto& c : cases) EXPECT_EQ(chart_query(c.pair, c.timeframe, c.now_s), c.want) << c.pair << " " << c.timeframe;
}

TEST(ChartRows, DroppedOrReadLeniently) {
  struct Case {
    const char* row;
    std::optional<broker::Candle> want;
  };
  const Case cases[] = {
      {R"({"start_time":1,"open_price":"2.5","high_price":3,"low_price":1,"close_price":2,"volume":9})",
       broker::Candle{1, 2.5, 3, 1, 2}},
      {R"({"start_time":1.5,"open_price":"abc","high_price":3,"low_price":1,"close_price":null})",
       broker::Candle{1.5, 0, 3, 1, 0}},
      {R"({"start_time":1,"open_price":true,"high_price":{},"low_price":1,"close_price":2})", broker::Candle{1, 0, 0, 1, 2}},
      {R"({"start_time":"1","open_price":2,"high_price":3,"low_price":1,"close_price":2})", std::nullopt},
      {R"({"start_time":1,"open_price":2,"high_price":3,"close_price":2})", std::nullopt},
      {R"([1,2,3,4,5])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_chartdata_candle(Json::parse(c.row)), c.want) << c.row;
}

class FetchOhlcvTest : public ::testing::Test {
 protected:
  FetchOhlcvTest() {
    net::Endpoints e;
    e.urls[std::string(kChartDataEndpoint)] = server_.base_url() + "/";
    e.extra_ca_pem = test::TestCa::get().ca_pem();
    app_ = std::make_shared<app::HeadlessHost>(dir_.path(), 1, std::move(e));
  }
  app::Reply fetch(const char* args = R"({"pair":"BTC-USD","timeframe":"1D"})") {
    return test::call_command(app_, "fetch_ohlcv", args);
  }
  test::ScopedFakeClock clock_{1'700'000'000'123};
  test::HttpServer server_{{.tls = true}};
  test::TempDir dir_;
  app::AppHandle app_;
};

TEST_F(FetchOhlcvTest, RequestAndSortedCandles) {
  // Newest first, with two rows of the same time and one row that is dropped.
  server_.push(test::Reply::json(200, R"({"candlesticks":[
      {"start_time":300,"open_price":3,"high_price":3,"low_price":3,"close_price":3},
      {"start_time":100,"open_price":1,"high_price":1,"low_price":1,"close_price":1},
      {"start_time":"200","open_price":9,"high_price":9,"low_price":9,"close_price":9},
      {"start_time":100,"open_price":2,"high_price":2,"low_price":2,"close_price":2}]})"));
  EXPECT_EQ(fetch(), Result<std::string>("[[100.0,1.0,1.0,1.0,1.0],[100.0,2.0,2.0,2.0,2.0],[300.0,3.0,3.0,3.0,3.0]]"));
  auto req = server_.last_request();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/candlesticks?pair=btcusd&startTime=1699913600&endTime=1700000000&period=900");
  ASSERT_NE(req.header("User-Agent"), nullptr);
  EXPECT_EQ(*req.header("User-Agent"), "ZORVE/2.0");
  EXPECT_EQ(req.header("Authorization"), nullptr);
  EXPECT_EQ(req.header("Cookie"), nullptr);
}

TEST_F(FetchOhlcvTest, ReplyShapesAndFailures) {
  struct Case {
    test::Reply reply;
    Result<std::string> want;
  };
  const Case cases[] = {
      {test::Reply::json(200, R"([{"start_time":1,"open_price":1,"high_price":1,"low_price":1,"close_price":1}])"),
       "[[1.0,1.0,1.0,1.0,1.0]]"},
      {test::Reply::json(200, R"({"candlesticks":null})"), "[]"},
      {test::Reply::json(200, R"({"data":[{"start_time":1,"open_price":1,"high_price":1,"low_price":1,"close_price":1}]})"), "[]"},
      {test::Reply::json(200, "42"), "[]"},
      {test::Reply::text(429, "rate limited"), fail("sFOX chartdata 429: rate limited")},
      {test::Reply::text(200, "<html>"), fail("error decoding response body")},
  };
  for (const auto& c : cases) {
    server_.push(c.reply);
    EXPECT_EQ(fetch(), c.want) << c.reply.body;
  }
  EXPECT_EQ(fetch(R"({"pair":"BTC-USD"})"),
            Result<std::string>(fail("invalid args `timeframe` for command `fetch_ohlcv`: command fetch_ohlcv missing required key timeframe")));
  server_.push(test::Reply::close());
  auto r = fetch();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error sending request for url")) << r.error();
}

}  // namespace
}  // namespace crest::commands
