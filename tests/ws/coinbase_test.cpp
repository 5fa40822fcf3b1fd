#include "ws/coinbase.h"

#include "feed_fixture.h"

using namespace crest;

namespace {

class CoinbaseFeed : public test::FeedFixture {
 protected:
  std::unique_ptr<ws::FeedSession> session_ = ws::coinbase_session();
  std::vector<std::string> feed(std::string frame) { return FeedFixture::feed(*session_, std::move(frame)); }
  static std::string book(const std::string& payload) {
    return R"({"platform":"coinbase","channel":"orderbook","pair":"BTC-USD","payload":)" + payload + "}";
  }
};

TEST_F(CoinbaseFeed, SubscribesOnConnectAndPingsEveryPeriod) {
  ws::coinbase_feed()->subscribe(app_, {"btc-usd", "ETH-USD"});
  ASSERT_TRUE(wait_requests(1));
  auto sent = Json::parse(requests()[0]);
  EXPECT_EQ(sent["channels"], Json::parse(R"(["ticker","level2_batch"])"));
  EXPECT_EQ(sent["type"], "subscribe");
  EXPECT_EQ(sent["product_ids"].size(), 2u);
  EXPECT_EQ(requests()[0].rfind(R"({"channels":)", 0), 0u);
  ASSERT_TRUE(server_.wait_for_pings(2));
  EXPECT_EQ(time_->waits("keepalive"), std::vector<long>{20000});
  ws::coinbase_feed()->unsubscribe(app_, {"BTC-USD"});
  ASSERT_TRUE(wait_requests(2));
  EXPECT_EQ(requests()[1], R"({"channels":["ticker","level2_batch"],"product_ids":["BTC-USD"],"type":"unsubscribe"})");
}

TEST_F(CoinbaseFeed, LocalBookFromSnapshotAndUpdates) {
  // An update before the snapshot is dropped: the snapshot to come already holds it.
  EXPECT_TRUE(feed(R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","10","1"]]})").empty());
  EXPECT_EQ(feed(R"({"type":"snapshot","product_id":"BTC-USD","asks":[["101.5","2"],["102","0"],[1,"2"]]})"),
            std::vector<std::string>{book(R"({"asks":[{"price":101.5,"quantity":2.0}],"bids":[]})")});
  EXPECT_EQ(feed(R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","100","1"],["sell","101.5","0.00000000"],["sell","103","x"],["buy","99"]]})"),
            std::vector<std::string>{book(R"({"asks":[],"bids":[{"price":100.0,"quantity":1.0}]})")});
  // Two spellings of one price are two levels, in text order.
  EXPECT_EQ(feed(R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","100.0","2"],["buy","nope","5"],["sell","999","0"]]})"),
            std::vector<std::string>{book(R"({"asks":[],"bids":[{"price":100.0,"quantity":1.0},{"price":100.0,"quantity":2.0}]})")});

  std::string bids, asks;
  for (int p = 1; p <= 40; ++p) {
    bids += std::string(p > 1 ? "," : "") + "[\"" + std::to_string(p) + "\",\"1\"]";
    asks += std::string(p > 1 ? "," : "") + "[\"" + std::to_string(1000 + p) + "\",\"1\"]";
  }
  auto out = feed(R"({"type":"snapshot","product_id":"BTC-USD","bids":[)" + bids + R"(],"asks":[)" + asks + "]}");
  auto payload = Json::parse(out.at(0))["payload"];
  ASSERT_EQ(payload["bids"].size(), 25u);
  ASSERT_EQ(payload["asks"].size(), 25u);
  EXPECT_EQ(payload["bids"][0]["price"], 40.0);
  EXPECT_EQ(payload["bids"][24]["price"], 16.0);
  EXPECT_EQ(payload["asks"][0]["price"], 1001.0);
  EXPECT_EQ(payload["asks"][24]["price"], 1025.0);

  // After an unsubscription the book starts from nothing: updates are dropped until a new snapshot.
  ws::Outbox sent;
  session_->unsubscribe({"BTC-USD"}, sent);
  EXPECT_TRUE(feed(R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","10","1"]]})").empty());
}

TEST_F(CoinbaseFeed, TickersAndVenueReplies) {
  expect_rows({
      {R"({"type":"ticker","product_id":"BTC-USD","price":"50000.5","best_bid":"50000","best_ask":50001,"volume_24h":"12.5"})",
       {R"({"platform":"coinbase","channel":"ticker","pair":"BTC-USD","payload":{"ask":50001.0,"bid":50000.0,"high":0.0,"last":50000.5,"low":0.0,"volume":12.5}})"}},
      {R"({"type":"error","message":"Failed to subscribe"})", {R"({"platform":"coinbase","state":"error","message":"Failed to subscribe"})"}},
      {R"({"type":"error"})", {R"({"platform":"coinbase","state":"error"})"}},
      {R"({"type":"subscriptions","channels":[]})", {R"({"platform":"coinbase","state":"subscribed"})"}},
      {R"({"type":"ticker"})", {}},
      {R"({"type":"heartbeat","product_id":"BTC-USD"})", {}},
      {R"(nope)", {}},
  }, [&](app::Host& h, std::string& f) {
    ws::Outbox out;
    session_->on_text(h, f, out);
  });
}

}  // namespace
