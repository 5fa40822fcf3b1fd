#include "ws/sfox.h"

#include "app/redact.h"
#include "feed_fixture.h"

using namespace crest;

namespace {

class SfoxFeed : public test::FeedFixture {};

TEST_F(SfoxFeed, WaitsForAKeyThenAuthenticatesAndSubscribes) {
  auto feed = ws::sfox_feed("staging");
  feed->subscribe(app_, {"BTCUSD"});
  ASSERT_TRUE(has_state_count("no-key", 2));
  auto first = events("market-ws-status").at(0);
  EXPECT_EQ(first.dump(), R"({"message":"no SFox key for sfox_staging","platform":"sfox_staging","state":"no-key"})");
  EXPECT_EQ(server_.connections(), 0u);
  EXPECT_EQ(time_->waits("reconnect").front(), 10000);

  ASSERT_TRUE(creds_->write("sfox_staging", "secret-key-123"));
  ASSERT_TRUE(wait_requests(2));
  auto m = requests();
  EXPECT_EQ(m[0], R"({"apiKey":"secret-key-123","type":"authenticate"})");
  EXPECT_EQ(m[1], R"({"feeds":["orderbook.sfox.btcusd","ticker.sfox.btcusd"],"type":"subscribe"})");
  ASSERT_TRUE(has_state_count("connected", 1));
  feed->subscribe(app_, {"btcusd"});
  feed->unsubscribe(app_, {"BTCUSD"});
  feed->unsubscribe(app_, {"BTCUSD"});
  feed->unsubscribe(app_, {"BTCUSD"});
  ASSERT_TRUE(wait_requests(3));
  EXPECT_EQ(requests()[2], R"({"feeds":["ticker.sfox.btcusd","orderbook.sfox.btcusd"],"type":"unsubscribe"})");
  for (const auto& e : host_->events()) EXPECT_EQ(e.payload_json.find("secret-key"), std::string::npos) << e.payload_json;
}

// sFOX has no keep-alive: WebSocket Pings keep a quiet connection up without reconnecting or a new status.
TEST_F(SfoxFeed, QuietConnectionStaysUpOnPings) {
  time_->divide("idle", 100);
  ASSERT_TRUE(creds_->write("sfox_staging", "k"));
  ws::sfox_feed("staging")->subscribe(app_, {"btcusd"});
  ASSERT_TRUE(has_state_count("connected", 1));
  ASSERT_TRUE(server_.wait_for_pings(8));  // 300 ms apart: well past three periods of quiet
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_EQ(server_.connections(), 1u);
  EXPECT_EQ(time_->waits("ping"), std::vector<long>{30000});
}

class DeafSfoxFeed : public test::FeedFixture {
 protected:
  DeafSfoxFeed() : FeedFixture(test::WsOptions{.tls = true, .deaf = true}) {}
};

TEST_F(DeafSfoxFeed, UnansweredPingsForThreePeriodsAreALostConnection) {
  ASSERT_TRUE(creds_->write("sfox_staging", "k"));
  ws::sfox_feed("staging")->subscribe(app_, {"btcusd"});
  ASSERT_TRUE(has_state_count("error", 1));
  auto st = events("market-ws-status");
  auto err = std::find_if(st.begin(), st.end(), [](const Json& s) { return s["state"] == "error"; });
  EXPECT_EQ((*err)["message"], "no frame received within 900 ms");
  EXPECT_TRUE(server_.wait_for_connections(2));
}

class PlainSfoxFeed : public test::FeedFixture {
 protected:
  PlainSfoxFeed() : FeedFixture(test::WsOptions{.tls = false}) {}
};

TEST_F(PlainSfoxFeed, NeverSendsTheKeyWithoutVerifiedTls) {
  ASSERT_TRUE(creds_->write("sfox_prod", "secret-key-123"));
  ws::sfox_feed("production")->subscribe(app_, {"ethusd"});
  ASSERT_TRUE(has_state_count("error", 1));
  ASSERT_TRUE(server_.wait_for_connections(1));
  EXPECT_TRUE(server_.messages().empty());
  for (const auto& e : host_->events()) {
    EXPECT_EQ(e.payload_json.find("secret-key"), std::string::npos) << e.payload_json;
    EXPECT_NE(e.payload_json.find("sfox_prod"), std::string::npos) << e.payload_json;
  }
}

// The feed sends the key, so the venue may echo it: in a status, in a ticker, even in a channel name. What
// reaches the page and the bridge's clients is redacted.
TEST_F(SfoxFeed, EchoedKeyLeavesRedacted) {
  app::remember_secret("echoed-key-4711");
  auto bridge = market::market_broadcast().subscribe();
  Rows table = {
      {R"({"type":"error","message":"Invalid API key echoed-key-4711"})",
       {R"({"platform":"sfox_staging","state":"error","message":"Invalid API key ***"})"}},
      {R"({"recipient":"ticker.sfox.btcusd","payload":{"last":"1","note":"key echoed-key-4711"}})",
       {R"({"platform":"sfox_staging","channel":"ticker","pair":"btcusd","payload":{"last":"1","note":"key ***"}})"}},
      {R"({"recipient":"ticker.sfox.echoed-key-4711","payload":{"last":"1"}})",
       {R"({"platform":"sfox_staging","channel":"ticker","pair":"***","payload":{"last":"1"}})"}},
  };
  expect_rows(table, [](app::Host& h, std::string& f) { ws::handle_sfox_message(h, "sfox_staging", f); });
  std::size_t seen = 0;
  for (auto r = bridge.try_recv(); r.item || r.lost; r = bridge.try_recv()) {
    if (!r.item) continue;
    ++seen;
    EXPECT_EQ(market::to_json(*r.item).find("echoed-key"), std::string::npos) << market::to_json(*r.item);
  }
  EXPECT_EQ(seen, 2u);
}

TEST_F(SfoxFeed, HandlerTable) {
  struct Row {
    const char* frame;
    const char* want;
  } rows[] = {
      {R"({"recipient":"orderbook.sfox.btcusd","payload":{"bids":[["100.5","2"],[99,1],["x",1],[98]],"lastupdated":1}})",
       R"({"platform":"sfox_staging","channel":"orderbook","pair":"btcusd","payload":{"asks":[],"bids":[{"price":100.5,"quantity":2.0},{"price":99.0,"quantity":1.0}]}})"},
      {R"({"recipient":"ticker.sfox.btcusd","type":"x","payload":{"last":"50000","bid":1,"amount":2}})",
       R"({"platform":"sfox_staging","channel":"ticker","pair":"btcusd","payload":{"amount":2,"bid":1,"last":"50000"}})"},
      {R"({"recipient":"plain"})", R"({"platform":"sfox_staging","channel":"plain","pair":"plain","payload":null})"},
      {R"({"type":"success","message":"authenticated"})", R"({"platform":"sfox_staging","state":"success","message":"authenticated"})"},
      {R"({"type":"error","message":5})", R"({"platform":"sfox_staging","state":"error"})"},
      {R"({"other":1})", ""},
      {R"(garbage)", ""},
  };
  Rows table;
  for (const auto& r : rows) table.push_back({r.frame, *r.want ? std::vector<std::string>{r.want} : std::vector<std::string>{}});
  expect_rows(table, [](app::Host& h, std::string& f) { ws::handle_sfox_message(h, "sfox_staging", f); });
}

}  // namespace
