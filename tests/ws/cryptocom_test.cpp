#include "ws/cryptocom.h"

#include "feed_fixture.h"

using namespace crest;

namespace {

class CryptocomFeed : public test::FeedFixture {};

TEST_F(CryptocomFeed, RequestIdsAndHeartbeatAnswers) {
  server_.on_connect([](const test::Request&) {
    return std::vector<std::string>{R"({"id":42,"method":"public/heartbeat","code":0})",
                                    R"({"method":"public/heartbeat"})",
                                    R"({"id":1,"method":"subscribe","code":0,"note":"public/heartbeat"})"};
  });
  auto feed = ws::cryptocom_feed();
  feed->subscribe(app_, {"btc_usdt"});
  EXPECT_EQ(ws::cryptocom_registry().count("ticker.BTC_USDT"), 1u);
  EXPECT_EQ(ws::cryptocom_registry().count("book.BTC_USDT.10"), 1u);
  ASSERT_TRUE(wait_requests(3));
  auto m = requests();
  EXPECT_EQ(m[0], R"({"id":1,"method":"subscribe","params":{"channels":["book.BTC_USDT.10","ticker.BTC_USDT"]}})");
  EXPECT_EQ(m[1], R"({"id":42,"method":"public/respond-heartbeat"})");
  EXPECT_EQ(m[2], R"({"id":null,"method":"public/respond-heartbeat"})");
  ASSERT_TRUE(has_state_count("subscribe", 1));  // the third frame mentions the heartbeat but is a reply

  feed->subscribe(app_, {"ETH_USDT"});
  feed->subscribe(app_, {"ETH_USDT"});
  feed->unsubscribe(app_, {"ETH_USDT"});
  feed->unsubscribe(app_, {"ETH_USDT"});
  ASSERT_TRUE(wait_requests(5));
  m = requests();
  EXPECT_EQ(m[3], R"({"id":2,"method":"subscribe","params":{"channels":["ticker.ETH_USDT","book.ETH_USDT.10"]}})");
  EXPECT_EQ(m[4], R"({"id":3,"method":"unsubscribe","params":{"channels":["ticker.ETH_USDT","book.ETH_USDT.10"]}})");
  EXPECT_EQ(ws::cryptocom_registry().count("ticker.ETH_USDT"), 0u);
  EXPECT_EQ(time_->waits("keepalive"), std::vector<long>{});
}

TEST_F(CryptocomFeed, HandlerTable) {
  struct Row {
    const char* frame;
    const char* want;
  } rows[] = {
      {R"({"id":1,"method":"subscribe","code":0,"result":{"instrument_name":"BTC_USDT","channel":"book","data":[{"bids":[["50000.5","0.25","3"],["1"],"x",[50000,"nope"]],"asks":[]}]}})",
       R"({"platform":"cryptocom","channel":"orderbook","pair":"BTC_USDT","payload":{"asks":[],"bids":[{"price":50000.5,"quantity":0.25},{"price":50000.0,"quantity":0.0}]}})"},
      {R"({"result":{"channel":"book","instrument_name":"X"}})",
       R"({"platform":"cryptocom","channel":"orderbook","pair":"X","payload":{"asks":[],"bids":[]}})"},
      {R"({"result":{"data":[{"a":"50000.5","k":50001,"v":"1e400"}],"channel":"ticker","instrument_name":"BTC_USDT"}})",
       R"({"platform":"cryptocom","channel":"ticker","pair":"BTC_USDT","payload":{"ask":50001.0,"bid":0.0,"high":0.0,"last":50000.5,"low":0.0,"volume":0.0}})"},
      {R"({"result":{"channel":"ticker","instrument_name":"Y"}})",
       R"({"platform":"cryptocom","channel":"ticker","pair":"Y","payload":{"ask":0.0,"bid":0.0,"high":0.0,"last":0.0,"low":0.0,"volume":0.0}})"},
      {R"({"result":{"channel":"trade","data":[]}})", ""},
      {R"({"id":3,"method":"unsubscribe","code":10004,"message":"BAD_REQUEST"})",
       R"({"platform":"cryptocom","state":"unsubscribe","message":"BAD_REQUEST"})"},
      {R"({"code":0})", ""},
      {R"(}{)", ""},
  };
  Rows table;
  for (const auto& r : rows) table.push_back({r.frame, *r.want ? std::vector<std::string>{r.want} : std::vector<std::string>{}});
  expect_rows(table, [](app::Host& h, std::string& f) { ws::handle_cryptocom_message(h, f); });
}

}  // namespace
