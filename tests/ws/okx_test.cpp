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
  EXPECT_EQ(market::cached_mid_price("okx", "BTC-USDT"), 50000.1);
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected"}));
}

}  // namespace

namespace {

TEST_F(OkxFeed, LaterSubscriptionsAndUnsubscriptionsEachSendOneRequest) {
  auto feed = ws::okx_feed();
  feed->subscribe(app_, {"SOL-USDT"});
  ASSERT_TRUE(has_state_count("connected", 1));
  feed->subscribe(app_, {"BTC-USDT", "ETH-USDT"});
  feed->unsubscribe(app_, {"never-subscribed"});
  feed->unsubscribe(app_, {"sol-usdt"});
  ASSERT_TRUE(wait_requests(3));
  auto m = requests();
  EXPECT_EQ(m[1],
            R"({"args":[{"channel":"tickers","instId":"BTC-USDT"},{"channel":"books5","instId":"BTC-USDT"},)"
            R"({"channel":"tickers","instId":"ETH-USDT"},{"channel":"books5","instId":"ETH-USDT"}],"op":"subscribe"})");
  EXPECT_EQ(m[2],
            R"({"args":[{"channel":"tickers","instId":"SOL-USDT"},{"channel":"books5","instId":"SOL-USDT"}],"op":"unsubscribe"})");
}

TEST_F(OkxFeed, KeepAliveGoesOutEveryPeriodAndPongIsDropped) {
  server_.on_message([](const std::string& m) { return m == "ping" ? std::vector<std::string>{"pong"} : std::vector<std::string>{}; });
  ws::okx_feed()->subscribe(app_, {"BTC-USDT"});
  ASSERT_TRUE(eventually([&] {
    auto m = server_.messages();
    return std::count(m.begin(), m.end(), "ping") >= 2;
  }));
  EXPECT_EQ(time_->waits("keepalive"), std::vector<long>{25000});
  EXPECT_TRUE(events("market-ws-message").empty());
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected"}));
}

TEST_F(OkxFeed, CleanCloseReconnectsAfterOneSecondAndSubscribesAgain) {
  ws::okx_feed()->subscribe(app_, {"BTC-USDT"});
  ASSERT_TRUE(has_state_count("connected", 1));
  ASSERT_TRUE(server_.wait_for_open(1));  // the server may register the connection after the client reports it
  server_.close_all();
  ASSERT_TRUE(has_state_count("connected", 2));
  EXPECT_EQ(server_.connections(), 2u);
  ASSERT_TRUE(wait_requests(2));  // "connected" follows the send; the server may not have read it yet
  auto m = requests();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[0], m[1]);
  EXPECT_EQ(time_->waits("reconnect"), std::vector<long>{1000});
  auto st = events("market-ws-status");
  EXPECT_EQ(st[2].dump(), R"({"message":"connection closed","platform":"okx","state":"disconnected"})");
  EXPECT_EQ(host_->events()[2].payload_json, R"({"platform":"okx","state":"disconnected","message":"connection closed"})");
}

// Whatever follows the venue's Close frame (a reset, TLS cut without close_notify), it is a clean close.
TEST_F(OkxFeed, CloseFrameThenAbruptTeardownIsACleanClose) {
  ws::okx_feed()->subscribe(app_, {"BTC-USDT"});
  const test::Teardown ways[] = {test::Teardown::Reset, test::Teardown::NoCloseNotify, test::Teardown::Reset};
  std::size_t n = 0;
  for (auto how : ways) {
    ++n;
    ASSERT_TRUE(has_state_count("connected", n));
    ASSERT_TRUE(server_.wait_for_open(1));
    server_.close_all(how);
    ASSERT_TRUE(has_state_count("disconnected", n)) << testing::PrintToString(states());
  }
  auto all = states();
  EXPECT_EQ(std::count(all.begin(), all.end(), "error"), 0) << testing::PrintToString(all);
  auto w = time_->waits("reconnect");
  w.resize(3);
  EXPECT_EQ(w, (std::vector<long>{1000, 1000, 1000}));
}

TEST_F(OkxFeed, SilentConnectionIsTreatedAsLost) {
  time_->divide("idle", 100);
  ws::okx_feed()->subscribe(app_, {"BTC-USDT"});  // the server never answers, not even the pings
  ASSERT_TRUE(has_state_count("error", 1));
  auto st = events("market-ws-status");
  auto err = std::find_if(st.begin(), st.end(), [](const Json& s) { return s["state"] == "error"; });
  EXPECT_NE((*err)["message"].get<std::string>().find("no frame received within 750 ms"), std::string::npos) << *err;
  ASSERT_TRUE(server_.wait_for_connections(2));
  EXPECT_EQ(time_->waits("idle").front(), 75000);
}

TEST_F(OkxFeed, UnreachableVenueBacksOffUpToThirtySeconds) {
  net::Endpoints e;
  e.urls["okx.ws"] = "wss://127.0.0.1:1/ws/v5/public";
  auto host = std::make_shared<app::HeadlessHost>(dir_.path(), 2, e);
  ws::okx_feed()->subscribe(host, {"BTC-USDT"});
  ASSERT_TRUE(eventually([&] { return time_->waits("reconnect").size() >= 8; }));
  auto w = time_->waits("reconnect");
  w.resize(8);
  EXPECT_EQ(w, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  auto ev = host->events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].payload_json, R"({"platform":"okx","state":"connecting"})");
  EXPECT_NE(ev[1].payload_json.find(R"("state":"error","message":"connect to 127.0.0.1:1 failed)"), std::string::npos)
      << ev[1].payload_json;
  ws::reset_feed_registries();
  host->runtime().stop();
}

// Frames straight into the handler: each row is one frame and the one event it must give (or none).
TEST_F(OkxFeed, HandlerTable) {
  struct Row {
    const char* frame;
    const char* event;  // "" for none
  } rows[] = {
      {R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"last":"50000.1","askPx":50001,"bidPx":"x"}]})",
       R"({"platform":"okx","channel":"ticker","pair":"BTC-USDT","payload":{"ask":50001.0,"bid":0.0,"high":0.0,"last":50000.1,"low":0.0,"volume":0.0}})"},
      {R"({"arg":{"channel":"books5","instId":"BTC-USDT"},"data":[{"bids":[["49999","0.5","0","2"],["x","1"],["49998"],[49997,1]],"asks":[]}]})",
       R"({"platform":"okx","channel":"orderbook","pair":"BTC-USDT","payload":{"asks":[],"bids":[{"price":49999.0,"quantity":0.5}]}})"},
      {R"({"data":[{"asks":[["1","2"]]}],"arg":{"instId":"ETH-USDT","channel":"books"}})",
       R"({"platform":"okx","channel":"orderbook","pair":"ETH-USDT","payload":{"asks":[{"price":1.0,"quantity":2.0}],"bids":[]}})"},
      {R"({"arg":{"channel":"tickers","instId":"X"},"data":[]})",
       R"({"platform":"okx","channel":"ticker","pair":"X","payload":{"ask":0.0,"bid":0.0,"high":0.0,"last":0.0,"low":0.0,"volume":0.0}})"},
      {R"({"arg":{"channel":"trades","instId":"X"},"data":[{"z":1,"a":[2]}]})",
       R"({"platform":"okx","channel":"trades","pair":"X","payload":{"a":[2],"z":1}})"},
      {R"({"data":[]})", R"({"platform":"okx","channel":"","pair":"","payload":null})"},
      {R"({"event":"subscribe","arg":{"channel":"tickers"}})", R"({"platform":"okx","state":"subscribe"})"},
      {R"({"event":"error","msg":"bad instId","code":"60018"})", R"({"platform":"okx","state":"error","message":"bad instId"})"},
      {R"({"event":7})", ""},
      {R"(not json)", ""},
      {R"({"arg":{"channel":"tickers"},"data":[{"last":1}]} trailing)", ""},
  };
  Rows table;
  for (const auto& r : rows) table.push_back({r.frame, *r.event ? std::vector<std::string>{r.event} : std::vector<std::string>{}});
  expect_rows(table, [](app::Host& h, std::string& f) { ws::handle_okx_message(h, f); });
}

// A payload nested past the JSON reader's depth limit drops the frame instead of the process.
TEST_F(OkxFeed, DeeplyNestedPayloadsAreDropped) {
  Rows table;
  for (std::size_t depth : {10'000u, 200'000u})
    table.push_back({R"({"arg":{"channel":"trades","instId":"X"},"data":[{"z":)" + std::string(depth, '[') +
                         std::string(depth, ']') + "}]}",
                     {}});
  expect_rows(table, [](app::Host& h, std::string& f) { ws::handle_okx_message(h, f); });
}

}  // namespace
