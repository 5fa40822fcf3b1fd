// The live stream: its pure pieces by table, and real WebSocket clients on loopback.
#include <chrono>
#include <cmath>
#include <thread>

#include <boost/beast/websocket.hpp>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "app/redact.h"

#include "bridge/counters.h"
#include "bridge/stream.h"
#include "bridge_fixture.h"
#include "net/ping_gate.h"
#include "support/command_call.h"

using namespace crest;
using test::BridgeFixture;
namespace websocket = boost::beast::websocket;

namespace {

watcher::Rule price_rule(std::string id, std::string asset, bool active, double value = 100) {
  watcher::Rule r;
  r.id = std::move(id);
  r.type = "price_trigger";
  r.active = active;
  r.trigger = watcher::PriceTrigger{std::move(asset), "price_above", value, std::nullopt, std::nullopt};
  return r;
}

TEST(LiveSubscribe, Parsing) {
  struct Case {
    const char* text;
    std::optional<bridge::LiveFilter> want;
  };
  const Case cases[] = {
      {R"({"type":"subscribe","channels":[{"lp":"okx","pairs":["A",1,"B"]},{"lp":"okx","pairs":["C"]}]})",
       bridge::LiveFilter{{"okx", {"A", "B", "C"}}}},
      {R"({"type":"subscribe","channels":[]})", bridge::LiveFilter{}},
      {R"({"type":"subscribe","channels":[{"lp":"okx"}]})", bridge::LiveFilter{{"okx", {}}}},
      {R"({"type":"subscribe","channels":[{"lp":"okx","pairs":["A"]},{"pairs":["B"]}]})", std::nullopt},
      {R"({"type":"subscribe","channels":[{"lp":1}]})", std::nullopt},
      {R"({"type":"sub","channels":[]})", std::nullopt},
      {R"({"type":"subscribe","channels":{}})", std::nullopt},
      {R"(not json)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::parse_live_subscribe(c.text), c.want) << c.text;
  bridge::LiveFilter f{{"okx", {"BTC-USDT"}}, {"kraken", {}}};
  EXPECT_TRUE(bridge::live_filter_matches(f, "okx", "BTC-USDT"));
  EXPECT_FALSE(bridge::live_filter_matches(f, "okx", "btc-usdt"));
  EXPECT_FALSE(bridge::live_filter_matches(f, "OKX", "BTC-USDT"));
  EXPECT_FALSE(bridge::live_filter_matches(f, "kraken", "BTC-USDT"));
}

TEST(LiveRuleUpdates, Matching) {
  const std::vector<watcher::Rule> rules = {price_rule("a", "BTC", true), price_rule("p", "BTC", false),
                                            price_rule("b", "btc", true, 99.25), price_rule("e", "ETH", true),
                                            price_rule("x", "--", true)};
  auto u = bridge::rule_updates_for_ticker(rules, "BTC-USD", 99.5);
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0], R"({"condition":"BTC price_above 100","delta_to_trigger":0.5,"rule_id":"a","status":"watching","type":"rule_update"})");
  EXPECT_EQ(Json::parse(u[1])["rule_id"], "b");
  EXPECT_EQ(bridge::rule_updates_for_ticker(rules, "ETHBTC", 1).size(), 3u);
  EXPECT_EQ(bridge::keep_alphanumeric("btc/usd-Ünï 1"), "btcusdÜnï1");

  // One index of the list answers many tickers: each pair its own rules, each price its own deltas.
  const bridge::LiveRules index(rules);
  for (int round = 0; round < 2; ++round) {
    auto b = index.updates("btc/usd", 98);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(Json::parse(b[0])["delta_to_trigger"], 2.0);
    EXPECT_EQ(Json::parse(b[1])["delta_to_trigger"], 1.25);
    EXPECT_EQ(index.updates("ETHBTC", 1), bridge::rule_updates_for_ticker(rules, "ETHBTC", 1));
    EXPECT_TRUE(index.updates("XRP-USD", 1).empty());
  }
  EXPECT_EQ(Json::parse(index.updates("ETH", std::nan(""))[0])["delta_to_trigger"], nullptr);
}

class Live : public BridgeFixture {
 protected:
  using Ws = websocket::stream<boost::beast::tcp_stream>;
  std::unique_ptr<Ws> open(const std::string& target, bool bearer) {
    auto ws = std::make_unique<Ws>(io_);
    boost::beast::get_lowest_layer(*ws).connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    if (bearer)
      ws->set_option(websocket::stream_base::decorator([](websocket::request_type& r) {
        r.set(boost::beast::http::field::authorization, std::string("Bearer ") + test::kToken);
      }));
    ws->handshake("127.0.0.1", target);
    return ws;
  }
  std::string read(Ws& ws) {
    boost::beast::flat_buffer b;
    boost::beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    ws.read(b);
    return boost::beast::buffers_to_string(b.data());
  }
  // Until the server has the connection counted (its receiver then exists).
  void wait_clients(std::uint64_t n) {
    for (int i = 0; i < 500 && bridge::live_client_count() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(bridge::live_client_count(), n);
  }
  boost::asio::io_context io_;
};

TEST_F(Live, AuthorisationAndStream) {
  ASSERT_TRUE(watcher::upsert_rule(app_, price_rule("r1", "BTC", true)));
  // Without a token, with a wrong one, or a query token against an empty stored one: 401.
  EXPECT_THROW(open("/live", false), boost::system::system_error);
  EXPECT_THROW(open("/live?token=nope", false), boost::system::system_error);
  const auto base = bridge::live_client_count();

  auto ws = open(std::string("/live?token=") + test::kToken, false);
  auto other = open("/live", true);
  wait_clients(base + 2);
  // Nothing is subscribed yet: only executions come through.
  market::publish_market_message(market::MarketWsMessage{"okx", "ticker", "BTC-USDT", R"({"last":99})"});
  market::publish_bridge_event(market::MarketWsMessage{"okx", "trade_executed", "BTC-USDT", R"({"price":null,"result":{},"side":"buy","size":1})"});
  EXPECT_EQ(read(*ws), R"({"lp":"okx","pair":"BTC-USDT","payload":{"price":null,"result":{},"side":"buy","size":1},"type":"trade_executed"})");
  // An execution carries the venue's reply, which may quote a stored key.
  app::remember_secret("stream-key-7788-abcd");
  market::publish_bridge_event(market::MarketWsMessage{"okx", "trade_executed", "BTC-USDT", R"({"result":{"m":"stream-key-7788-abcd"}})"});
  EXPECT_EQ(read(*ws), R"({"lp":"okx","pair":"BTC-USDT","payload":{"result":{"m":"***"}},"type":"trade_executed"})");

  ws->write(boost::asio::buffer(std::string(R"({"type":"subscribe","channels":[{"lp":"okx","pairs":["BTC-USDT"]}]})")));
  ws->write(boost::asio::buffer(std::string("not a subscription")));
  ws->ping("hi");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  market::publish_market_message(market::MarketWsMessage{"okx", "orderbook", "BTC-USDT", R"({"bids":[],"asks":[]})"});
  market::publish_market_message(market::MarketWsMessage{"okx", "ticker", "ETH-USDT", R"({"last":5})"});
  market::publish_market_message(market::MarketWsMessage{"okx", "ticker", "BTC-USDT", R"({"ask":101,"last":99})"});
  auto t = Json::parse(read(*ws));
  EXPECT_EQ(t["type"], "ticker");
  EXPECT_EQ(t["pair"], "BTC-USDT");
  EXPECT_TRUE(t["bid"].is_null());
  EXPECT_EQ(t["ask"], 101.0);
  EXPECT_EQ(Json::parse(read(*ws))["delta_to_trigger"], 1.0);

  // A new pairing token ends the connections the old one let in.
  ASSERT_TRUE(test::call_command(app_, "mobile_revoke_token", "{}"));
  for (auto* c : {ws.get(), other.get()}) {
    // Whatever was already on its way may still arrive; then the connection ends.
    boost::beast::flat_buffer b;
    boost::system::error_code ec;
    boost::beast::get_lowest_layer(*c).expires_after(std::chrono::seconds(5));
    for (int i = 0; i < 4 && !ec; ++i) c->read(b, ec);
    EXPECT_TRUE(ec);
    EXPECT_NE(ec, boost::beast::error::timeout);
  }
  wait_clients(base);
}

// A flood of Pings gets a few Pongs a second; the rest go unanswered.
TEST_F(Live, AFloodOfPingsIsAnsweredAFewTimes) {
  auto ws = open("/live", true);
  auto& sock = boost::beast::get_lowest_layer(*ws).socket();
  std::string frames;
  for (int i = 0; i < 1000; ++i) frames += std::string("\x89\x80\0\0\0\0", 6);  // masked, empty
  frames += std::string("\x88\x80\0\0\0\0", 6);                              // then a Close
  boost::asio::write(sock, boost::asio::buffer(frames));
  std::string got;
  for (;;) {
    pollfd p{sock.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    char buf[4096];
    auto n = ::recv(sock.native_handle(), buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  // The server's frames are unmasked and short: opcode, length, payload.
  std::size_t pongs = 0, closes = 0;
  for (std::size_t i = 0; i + 1 < got.size(); i += 2 + (got[i + 1] & 0x7f)) {
    pongs += (got[i] & 0x0f) == 0xA;
    closes += (got[i] & 0x0f) == 0x8;
  }
  EXPECT_EQ(closes, 1u);
  EXPECT_GE(pongs, 1u);
  EXPECT_LE(pongs, 2 * net::kPingsPerSecond);
}

// Several readers share each ticker's messages: every reader gets each ticker once, in order, each followed
// by the rule updates made from that ticker's own price, also after the ring has gone round many times.
TEST_F(Live, ReadersShareEachTickersMessages) {
  ASSERT_TRUE(watcher::upsert_rule(app_, price_rule("r1", "P", true, 100000)));
  ASSERT_TRUE(watcher::upsert_rule(app_, price_rule("r2", "Q", true, 100000)));
  const auto base = bridge::live_client_count();
  std::vector<std::unique_ptr<Ws>> readers;
  for (int i = 0; i < 3; ++i) {
    readers.push_back(open("/live", true));
    readers.back()->write(boost::asio::buffer(std::string(R"({"type":"subscribe","channels":[{"lp":"okx","pairs":["P"]}]})")));
  }
  wait_clients(base + 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  constexpr int kSent = 3000;
  std::vector<std::thread> threads;
  std::vector<std::string> faults(readers.size());
  for (std::size_t r = 0; r < readers.size(); ++r)
    threads.emplace_back([&, r] {
      double want = 1;
      std::uint64_t skipped = 0;
      while (want + static_cast<double>(skipped) <= kSent && faults[r].empty()) {
        auto t = Json::parse(read(*readers[r]));
        if (t["type"] == "skipped") {  // a slow machine may fall behind; then it is told
          skipped += t["count"].get<std::uint64_t>();
          continue;
        }
        if (t["type"] != "ticker" || t["last"].get<double>() < want) {
          faults[r] = t.dump();
          break;
        }
        want = t["last"].get<double>();
        auto u = Json::parse(read(*readers[r]));
        if (u["rule_id"] != "r1" || u["delta_to_trigger"] != 100000 - want) faults[r] = u.dump();
        ++want;
      }
    });
  for (int i = 0; i < kSent; ++i) {
    market::publish_market_message(market::MarketWsMessage{"okx", "ticker", "P", "{\"last\":" + std::to_string(i + 1) + "}"});
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto& t : threads) t.join();
  for (const auto& f : faults) EXPECT_EQ(f, "");
}

// A reader that stops reading while far more arrives than the ring and the socket buffers hold: every
// ticker is either delivered or counted in a "skipped" notice, and "/status" counts the drops.
TEST_F(Live, ALaggingReaderIsToldWhatItSkipped) {
  auto status_dropped = [this] { return Json::parse(get("/status").body).value("live_dropped", std::uint64_t{0}); };
  const auto dropped_before = status_dropped();
  auto ws = std::make_unique<Ws>(io_);
  auto& sock = boost::beast::get_lowest_layer(*ws).socket();
  sock.open(boost::asio::ip::tcp::v4());
  sock.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  sock.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
  ws->set_option(websocket::stream_base::decorator([](websocket::request_type& r) {
    r.set(boost::beast::http::field::authorization, std::string("Bearer ") + test::kToken);
  }));
  ws->handshake("127.0.0.1", "/live");
  ws->write(boost::asio::buffer(std::string(R"({"type":"subscribe","channels":[{"lp":"okx","pairs":["P"]}]})")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  constexpr int kSent = 100000;
  for (int i = 0; i < kSent; ++i)
    market::publish_market_message(market::MarketWsMessage{"okx", "ticker", "P", "{\"last\":" + std::to_string(i + 1) + "}"});
  std::uint64_t tickers = 0, skipped = 0, notices = 0;
  double seen = 0;
  while (seen < kSent) {
    auto m = Json::parse(read(*ws));
    if (m["type"] == "skipped") {
      EXPECT_GT(m["count"].get<std::uint64_t>(), 0u);
      skipped += m["count"].get<std::uint64_t>();
      ++notices;
      continue;
    }
    ASSERT_EQ(m["type"], "ticker");
    EXPECT_GT(m["last"].get<double>(), seen);  // in order, never twice
    seen = m["last"].get<double>();
    ++tickers;
  }
  EXPECT_GT(notices, 0u);
  EXPECT_EQ(tickers + skipped, std::uint64_t{kSent});
  EXPECT_EQ(status_dropped() - dropped_before, skipped);
}

TEST_F(Live, Pairing) {
  ASSERT_TRUE(app::keychain_delete(bridge::kTokenEntry));
  auto a = Json::parse(test::call_command(app_, "mobile_pairing_info", "{}").value());
  const std::string token = a["token"];
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(a["port"], 7422);
  EXPECT_EQ(a["enabled"], false);
  EXPECT_EQ(Json::parse(test::call_command(app_, "mobile_pairing_info", "{}").value())["token"], token);
  auto fresh = Json::parse(test::call_command(app_, "mobile_revoke_token", "{}").value()).get<std::string>();
  EXPECT_NE(fresh, token);
  EXPECT_EQ(Json::parse(test::call_command(app_, "mobile_pairing_info", "{}").value())["token"], fresh);
  creds_->fail_on(std::string(bridge::kTokenEntry), "locked");
  EXPECT_FALSE(test::call_command(app_, "mobile_revoke_token", "{}"));
}

}  // namespace
