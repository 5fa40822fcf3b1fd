#include "ws/okx.h"

#include "feed_fixture.h"

using namespace crest;
using test::FeedFixture;

namespace {

class OkxFeed : public FeedFixture {};

TEST_F(OkxFeed, SubscribesOnConnectThenStreams) {
  auto feed = ws::okx_feed();
  feed->subscribe(app_, {"btc-usdt"});
  ASSERT_TRUE(server_.wait_for_messages(1));
  EXPECT_EQ(server_.messages()[0],
            R"({"args":[{"channel":"tickers","instId":"BTC-USDT"},{"channel":"books5","instId":"BTC-USDT"}],"op":"subscribe"})");
  ASSERT_TRUE(has_state_count("connected", 1));
  server_.send_all(R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"last":"50000.1","askPx":50001}]})");
  ASSERT_TRUE(eventually([&] { return !events("market-ws-message").empty(); }));
  EXPECT_EQ(host_->events().back().payload_json,
            R"({"platform":"okx","channel":"ticker","pair":"BTC-USDT","payload":{"ask":50001.0,"bid":0.0,"high":0.0,"last":50000.1,"low":0.0,"volume":0.0}})");
  EXPECT_EQ(bridge::cached_mid_price("okx", "BTC-USDT"), 50000.1);
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected"}));
}

}  // namespace
