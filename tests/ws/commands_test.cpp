#include "feed_fixture.h"
#include "support/command_call.h"
#include "ws/okx.h"
#include "ws/sfox.h"

using namespace crest;

namespace {

class FeedCommands : public test::FeedFixture {};

TEST_F(FeedCommands, RefusesUnknownAndFeedlessVenues) {
  struct Row {
    const char* args;
    const char* error;  // "" for a null answer
  } rows[] = {
      {R"({"platform":"OKX","pairs":["BTC-USDT"]})", "unknown platform: OKX"},
      {R"({"platform":"binance","pairs":["BTCUSDT"]})", "ws not supported for binance"},
      {R"({"platform":"okx","pairs":[]})", ""},
  };
  for (const char* cmd : {"ws_subscribe", "ws_unsubscribe"})
    for (const auto& r : rows) {
      auto reply = test::call_command(app_, cmd, r.args);
      if (*r.error) {
        EXPECT_EQ(reply, app::Reply(fail(r.error))) << cmd << r.args;
      } else {
        EXPECT_EQ(reply, app::Reply("null")) << cmd << r.args;
      }
    }
  EXPECT_FALSE(ws::okx_registry().running());
  EXPECT_FALSE(test::call_command(app_, "ws_subscribe", R"({"platform":"okx"})").has_value());
  EXPECT_FALSE(test::call_command(app_, "ws_subscribe", R"({"platform":"okx","pairs":[1]})").has_value());
}

TEST_F(FeedCommands, SubscribeStreamsFromTheVenue) {
  EXPECT_EQ(test::call_command(app_, "ws_subscribe", R"({"platform":"okx","pairs":["BTC-USDT"]})"), app::Reply("null"));
  ASSERT_TRUE(server_.wait_for_messages(1));
  EXPECT_EQ(test::call_command(app_, "ws_unsubscribe", R"({"platform":"okx","pairs":["BTC-USDT"]})"), app::Reply("null"));
  ASSERT_TRUE(server_.wait_for_messages(2));
  EXPECT_NE(server_.messages()[1].find(R"("op":"unsubscribe")"), std::string::npos);
}

TEST_F(FeedCommands, SfoxEnvironmentsAreSeparateFeeds) {
  auto staging = ws::feed_for_venue(broker::Platform::SfoxStaging);
  auto prod = ws::feed_for_venue(broker::Platform::SfoxProd);
  EXPECT_EQ(staging->venue_id(), broker::Platform::SfoxStaging);
  EXPECT_EQ(prod->venue_id(), broker::Platform::SfoxProd);
  EXPECT_EQ(ws::sfox_feed("Production")->venue_id(), broker::Platform::SfoxStaging);
  staging->subscribe(app_, {"BTCUSD"});
  EXPECT_EQ(ws::sfox_registry("staging").count("ticker.sfox.btcusd"), 1u);
  EXPECT_EQ(ws::sfox_registry("production").count("ticker.sfox.btcusd"), 0u);
  EXPECT_EQ(ws::feed_for_venue(broker::Platform::Kalshi), nullptr);
}

}  // namespace
