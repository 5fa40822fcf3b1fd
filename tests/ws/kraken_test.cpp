#include "ws/kraken.h"

#include "feed_fixture.h"
#include "json/number_text.h"

using namespace crest;

namespace {

TEST(KrakenSymbols, PairsAndKeys) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"btcusd", "BTC/USD"},  {"xbt/usd", "BTC/USD"},  {"ETHXBT", "ETH/BTC"}, {"btcusdt", "BTC/USDT"},
      {"adausdc", "ADA/USDC"}, {"eurusd", "EUR/USD"}, {"XBTEUR", "BTC/EUR"}, {"usd", std::nullopt},
      {"usdt", std::nullopt}, {"btcjpy", std::nullopt}, {"a/b/c", "A/B/C"},
  };
  for (const auto& [pair, symbol] : rows) EXPECT_EQ(ws::kraken_ws_symbol(pair), symbol) << pair;
  for (const char* s : {"xbt/usd", "XBTUSD", "BTC/USD", "btcusd"}) EXPECT_EQ(ws::kraken_symbol_key(s), "BTCUSD") << s;
  EXPECT_EQ(ws::kraken_subscribe_messages("subscribe", {"btcusd", "BTC/USD", "ETHEUR", "BTCJPY"}),
            (std::vector<std::string>{
                R"({"method":"subscribe","params":{"channel":"ticker","symbol":["BTC/USD","ETH/EUR"]}})",
                R"({"method":"subscribe","params":{"channel":"book","depth":25,"symbol":["BTC/USD","ETH/EUR"]}})"}));
  EXPECT_TRUE(ws::kraken_subscribe_messages("unsubscribe", {"BTCJPY"}).empty());
}

class KrakenFeed : public test::FeedFixture {
 protected:
  // Frames go straight into a session; its events land on their own host.
  std::unique_ptr<ws::FeedSession> session_ = ws::kraken_session();
  std::vector<std::string> feed(std::string frame) { return FeedFixture::feed(*session_, std::move(frame)); }
  std::string book(const std::string& pair, const std::string& payload) {
    return R"({"platform":"kraken","channel":"orderbook","pair":")" + pair + R"(","payload":)" + payload + "}";
  }
};

std::string levels(std::initializer_list<std::pair<double, double>> l) {
  std::string out = "[";
  for (auto [p, q] : l) {
    if (out.size() > 1) out += ',';
    out += R"({"price":)" + json::fixed_text(p, 1) + R"(,"qty":)" + json::fixed_text(q, 1) + "}";
  }
  return out + "]";
}

TEST_F(KrakenFeed, SubscribesOnConnectAndKeepsAlive) {
  ws::kraken_feed()->subscribe(app_, {"btcusd"});
  ASSERT_TRUE(server_.wait_for_messages(3));
  auto m = server_.messages();
  EXPECT_EQ(m[0], R"({"method":"subscribe","params":{"channel":"ticker","symbol":["BTC/USD"]}})");
  EXPECT_EQ(m[1], R"({"method":"subscribe","params":{"channel":"book","depth":25,"symbol":["BTC/USD"]}})");
  EXPECT_EQ(m[2], R"({"method":"ping"})");
  EXPECT_EQ(time_->waits("keepalive"), std::vector<long>{20000});
}

TEST_F(KrakenFeed, BookSnapshotUpdatesDepthAndTruncation) {
  ws::kraken_feed()->subscribe(app_, {"btcusd"});
  auto frame = [](const char* type, const std::string& bids, const std::string& asks) {
    return std::string(R"({"channel":"book","type":")") + type + R"(","data":[{"symbol":"BTC/USD","bids":)" + bids +
           R"(,"asks":)" + asks + R"(,"checksum":1}]})";
  };
  EXPECT_EQ(feed(frame("snapshot", levels({{100, 1}, {99, 2}}), levels({{101, 1}}))),
            std::vector<std::string>{book("BTCUSD", R"({"asks":[{"price":101.0,"quantity":1.0}],"bids":[{"price":100.0,"quantity":1.0},{"price":99.0,"quantity":2.0}]})")});
  // A zero quantity removes, a new price adds, a string quantity is skipped.
  auto upd = std::string(R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":100,"qty":0},{"price":98.5,"qty":3},{"price":97,"qty":"1"}]}]})");
  EXPECT_EQ(feed(upd), std::vector<std::string>{book("BTCUSD", R"({"asks":[{"price":101.0,"quantity":1.0}],"bids":[{"price":99.0,"quantity":2.0},{"price":98.5,"quantity":3.0}]})")});
  // Two prices equal to ten decimals are one level; a second snapshot replaces both sides.
  EXPECT_EQ(feed(R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[{"price":100.00000000001,"qty":1},{"price":100.00000000002,"qty":2}]}]})"),
            std::vector<std::string>{book("BTCUSD", R"({"asks":[],"bids":[{"price":100.0,"quantity":2.0}]})")});

  // 30 bids: the 25 highest are shown and kept; a level pushed below the depth does not come back.
  std::string bids = "[";
  for (int p = 1; p <= 30; ++p) bids += std::string(p > 1 ? "," : "") + R"({"price":)" + std::to_string(p) + R"(,"qty":1})";
  bids += "]";
  auto out = feed(frame("snapshot", bids, "[]"));
  ASSERT_EQ(out.size(), 1u);
  auto payload = Json::parse(out[0])["payload"];
  ASSERT_EQ(payload["bids"].size(), 25u);
  EXPECT_EQ(payload["bids"][0]["price"], 30.0);
  EXPECT_EQ(payload["bids"][24]["price"], 6.0);
  out = feed(R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":30,"qty":0}]}]})");
  payload = Json::parse(out[0])["payload"];
  ASSERT_EQ(payload["bids"].size(), 24u);
  EXPECT_EQ(payload["bids"][23]["price"], 6.0);
}

TEST_F(KrakenFeed, TickersRepliesAndDroppedFrames) {
  ws::kraken_feed()->subscribe(app_, {"ETHEUR"});
  EXPECT_EQ(feed(R"({"channel":"ticker","type":"update","data":[{"symbol":"ETH/EUR","last":"3000.5","bid":2999,"ask":3001},{"symbol":"DOGE/USD","last":1}]})"),
            std::vector<std::string>{R"({"platform":"kraken","channel":"ticker","pair":"ETHEUR","payload":{"ask":3001.0,"bid":2999.0,"high":0.0,"last":3000.5,"low":0.0,"volume":0.0}})"});
  expect_rows({
      {R"({"method":"subscribe","success":false,"error":"Currency pair not supported"})",
       {R"({"platform":"kraken","state":"error","message":"Currency pair not supported"})"}},
      {R"({"method":"subscribe","success":false})", {R"({"platform":"kraken","state":"error"})"}},
      {R"({"method":"subscribe","result":{}})", {R"({"platform":"kraken","state":"subscribed"})"}},
      {R"({"method":"unsubscribe","success":true})", {}},
      {R"({"method":"pong"})", {}},
      {R"({"channel":"heartbeat"})", {}},
      {R"({"channel":"ticker","data":{}})", {}},
      {"[1,2", {}},
  }, [&](app::Host& h, std::string& f) {
    ws::Outbox out;
    session_->on_text(h, f, out);
  });
}

TEST_F(KrakenFeed, TwoAliasesOfOneSymbolShareOneBookAndOneSubscription) {
  auto feed_handle = ws::kraken_feed();
  feed_handle->subscribe(app_, {"btcusd"});
  ASSERT_TRUE(has_state_count("connected", 1));
  feed_handle->subscribe(app_, {"BTC/USD"});
  ASSERT_TRUE(wait_requests(4));
  EXPECT_EQ(feed(R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[{"price":1,"qty":1}],"asks":[]}]})"),
            std::vector<std::string>{book("BTC/USD", R"({"asks":[],"bids":[{"price":1.0,"quantity":1.0}]})")});
  // The later alias goes; the earlier one keeps the stream and the same book, and Kraken is not told to stop.
  feed_handle->unsubscribe(app_, {"BTC/USD"});
  EXPECT_EQ(feed(R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":2,"qty":1}]}]})"),
            std::vector<std::string>{book("BTCUSD", R"({"asks":[],"bids":[{"price":2.0,"quantity":1.0},{"price":1.0,"quantity":1.0}]})")});
  feed_handle->subscribe(app_, {"ETHEUR"});  // a later request, so nothing went out in between
  ASSERT_TRUE(wait_requests(6));
  auto m = requests();
  for (const auto& msg : m) EXPECT_EQ(msg.find("unsubscribe"), std::string::npos) << msg;
  feed_handle->unsubscribe(app_, {"btcusd"});
  EXPECT_EQ(ws::kraken_subscribed_symbol("BTC/USD"), std::nullopt);
  EXPECT_TRUE(feed(R"({"channel":"ticker","data":[{"symbol":"BTC/USD","last":1}]})").empty());
}

}  // namespace
