// The last look the gate hands down with an order or a close: the pause, dry run and the caller's stop
// reason hold when they are switched while the venue holds a request the adapter itself makes inside its
// send (a read before the order, or an order answered 429 and sent again), against the real adapters.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "broker/kalshi.h"
#include "broker/sfox.h"
#include "crypto/crypto.h"
#include "support/http_server.h"
#include "support/okx_loopback.h"
#include "support/run.h"
#include "support/test_ca.h"
#include "trading/order_gate.h"
#include "trading/trading_fixture.h"

namespace crest {
namespace {

using broker::Platform;
using trading::GateOutcome;

// What is switched inside the venue's wait, and the gate's answer for it.
struct Flip {
  const char* what;
  GateOutcome want;
};
constexpr Flip kFlips[] = {{"dry run switched on", GateOutcome::DryRun},
                           {"paused", GateOutcome::Paused},
                           {"the caller's stop reason", GateOutcome::Stopped}};

std::size_t count(const std::vector<test::Request>& requests, std::string_view method, std::string_view path) {
  std::size_t n = 0;
  for (const auto& r : requests) n += r.method == method && r.path == path;
  return n;
}

class LastLook : public test::TradingFixture {
 protected:
  LastLook() {
    endpoints_.extra_ca_pem = test::TestCa::get().ca_pem();
    endpoints_.urls["sfox_staging"] = venue_.base_url();
    endpoints_.urls["kalshi.demo"] = venue_.base_url();
  }
  ~LastLook() override { venue_.stop(); }

  void live() {
    settings([](app::AppSettings& s) {
      s.dry_run = false;
      s.max_order_usd = 0;
    });
    app::set_pause_flag(false);
    stopped_ = false;
  }
  // Runs on the venue's side, while the caller waits for the reply.
  void flip(const Flip& f) {
    if (f.want == GateOutcome::DryRun) (void)app::update_settings(app_, [](app::AppSettings& s) { s.dry_run = true; });
    if (f.want == GateOutcome::Paused) app::set_pause_flag(true);
    if (f.want == GateOutcome::Stopped) stopped_ = true;
  }
  trading::GateOptions options() {
    trading::GateOptions o;
    o.stop = [this]() -> std::optional<std::string> {
      if (stopped_) return std::string("the session ended");
      return std::nullopt;
    };
    return o;
  }
  void expect_answer(const trading::GateAnswer& a, const Flip& f) {
    EXPECT_EQ(a.outcome, f.want) << a.text;
    if (f.want == GateOutcome::Paused) EXPECT_EQ(a.text, "Trading is paused. Resume to place orders.");
    if (f.want == GateOutcome::Stopped) EXPECT_EQ(a.text, "the session ended");
    EXPECT_FALSE(a.reached_venue());
  }

  test::HttpServer venue_{{.tls = true}};
  net::Endpoints endpoints_;
  std::atomic<bool> stopped_{false};
};

// The close reads the venue's positions again before it posts; the switch flips during that read.
TEST_F(LastLook, AnOkxCloseHoldsASwitchFlippedDuringItsOwnPositionsRead) {
  test::OkxLoopback okx;
  connect(Platform::Okx);
  okx.positions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"1","posSide":"net","mgnMode":"cross"}])"));
  const broker::Position position{.pair = "BTC-USDT-SWAP", .side = "long", .size = 1};
  for (const auto& f : kFlips) {
    SCOPED_TRACE(f.what);
    live();
    okx.during_read = [&](const test::Request& r) {
      if (r.path == "/api/v5/account/positions") flip(f);
    };
    auto a = test::run(trading::close_position(app_, {Platform::Okx}, position, options()));
    expect_answer(a, f);
    EXPECT_TRUE(okx.closes().empty());
  }
  okx.during_read = nullptr;
  live();
  auto a = test::run(trading::close_position(app_, {Platform::Okx}, position, options()));
  EXPECT_EQ(a.outcome, GateOutcome::Sent) << a.text;
  EXPECT_EQ(okx.closes().size(), 1u);
}

// Without a maximum the gate reads no ticker, but the staging adapter reads one to price a market order.
TEST_F(LastLook, AnSfoxMarketOrderHoldsASwitchFlippedDuringItsOwnTickerRead) {
  auto adapter = broker::new_sfox_broker({"key-1", "staging"}, {endpoints_, Platform::SfoxStaging});
  ASSERT_TRUE(adapter) << adapter.error();
  venue_.on("POST", "/v1/orders/buy", test::Reply::json(200, R"({"id":7,"dry_run":false})"));
  const Flip* now = nullptr;
  venue_.on("GET", "/v1/markets/ticker/btcusd", [&](const test::Request&) {
    if (now) flip(*now);
    return test::Reply::json(200, R"({"last":"65000","ask":"65000"})");
  });
  const trading::GateOrder order{{"buy", "BTC-USD", 0.5, "market", std::nullopt}};
  for (const auto& f : kFlips) {
    SCOPED_TRACE(f.what);
    live();
    now = &f;
    auto a = test::run(trading::send_order(app_, {Platform::SfoxStaging, adapter->get()}, order, options()));
    expect_answer(a, f);
  }
  EXPECT_EQ(count(venue_.requests(), "GET", "/v1/markets/ticker/btcusd"), std::size(kFlips));
  EXPECT_EQ(count(venue_.requests(), "POST", "/v1/orders/buy"), 0u);
  now = nullptr;
  live();
  auto a = test::run(trading::send_order(app_, {Platform::SfoxStaging, adapter->get()}, order, options()));
  EXPECT_EQ(a.outcome, GateOutcome::Sent) << a.text;
  EXPECT_EQ(count(venue_.requests(), "POST", "/v1/orders/buy"), 1u);
}

// The venue holds the order, answers 429, and the order would be sent again after the wait.
TEST_F(LastLook, AKalshiOrderAnswered429IsNotSentAgainAfterASwitchFlipped) {
  auto key = crypto::PrivateKey::generate(crypto::KeyKind::rsa, 2048);
  ASSERT_TRUE(key);
  auto built = broker::new_kalshi_broker({"key-id", *key->to_pkcs8_pem(), "demo"}, {endpoints_, Platform::Kalshi});
  ASSERT_TRUE(built) << built.error();
  auto kalshi = std::dynamic_pointer_cast<broker::KalshiBroker>(*built);
  kalshi->set_sleeper([](std::chrono::milliseconds) -> boost::asio::awaitable<void> { co_return; });
  const Flip* now = nullptr;
  std::atomic<int> posts{0};
  venue_.on("POST", "/trade-api/v2/portfolio/orders", [&](const test::Request&) {
    if (++posts > 1) return test::Reply::json(201, R"({"order":{"order_id":"k1"}})");
    if (now) flip(*now);
    return test::Reply::json(429, "slow down");
  });
  const trading::GateOrder order{{"buy", "KX-1", 1, "limit", 0.3}};
  for (const auto& f : kFlips) {
    SCOPED_TRACE(f.what);
    live();
    posts = 0;
    now = &f;
    auto a = test::run(trading::send_order(app_, {Platform::Kalshi, kalshi.get()}, order, options()));
    expect_answer(a, f);
    EXPECT_EQ(posts, 1) << "sent once, and not again";
  }
  // Nothing switched: the order is sent again after the 429 and taken.
  now = nullptr;
  live();
  posts = 0;
  auto a = test::run(trading::send_order(app_, {Platform::Kalshi, kalshi.get()}, order, options()));
  EXPECT_EQ(a.outcome, GateOutcome::Sent) << a.text;
  EXPECT_EQ(a.reply, Json::parse(R"({"order_id":"k1"})"));
  EXPECT_EQ(posts, 2);
}

}  // namespace
}  // namespace crest
