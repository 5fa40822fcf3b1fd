#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "app/credentials.h"
#include "app/redact.h"

#include "json/codec.h"
#include "portfolio/plan_codec.h"
#include "portfolio/planner.h"
#include "portfolio/runner.h"
#include "portfolio/session_store.h"
#include "portfolio/templates.h"
#include "rebalance_fixture.h"
#include "support/command_call.h"
#include "support/fake_clock.h"
#include "util/format.h"

namespace crest::portfolio {
namespace {

using broker::Platform;

PlannedOrder planned(std::string action, std::string symbol, double qty, double price) {
  return {action, symbol, "crypto", qty, qty * price, price, 0, 0, 0, false};
}

AccountPlan plan(std::string platform, std::vector<PlannedOrder> orders) {
  AccountPlan p{.platform = std::move(platform), .portfolio_value_usd = 1000, .snapshot_at = "2025-01-01T00:00:00+00:00"};
  p.rows.push_back({"ETH", "crypto", 50, 80, 2, 400, 800, 500, -300, 30, false});
  p.rows.push_back({"SOL", "crypto", 50, 20, 8, 25, 200, 500, 300, -30, false});
  p.rows.push_back({"XRP", "crypto", 0, 0.0005, 0.1, 0.05, 0.005, 0, -0.005, 0.0005, false});
  p.orders = std::move(orders);
  return p;
}

std::string plans_json(const std::vector<AccountPlan>& plans) { return json::to_compact(plans); }

class Session : public test::RebalanceFixture {
 protected:
  app::Reply start(const std::vector<AccountPlan>& plans, std::string extra = "") {
    return test::call_command(app_, "start_rebalance",
                              "{\"templateId\":\"tpl_1\",\"plans\":" + plans_json(plans) + extra + "}");
  }
  // Starts a session and waits for its end; the id.
  std::string run(const std::vector<AccountPlan>& plans, std::string extra = "") {
    auto r = start(plans, extra);
    EXPECT_TRUE(r) << r.error();
    if (!r) return "";
    std::string id = Json::parse(*r).get<std::string>();
    for (int i = 0; i < 500 && !ended(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended(id)) << "session did not end";
    return id;
  }
  bool ended(const std::string& id) {
    for (const auto& e : events("rebalance-event"))
      if (e["kind"] == "session_update" && e["session_id"] == id) return true;
    return false;
  }
  std::vector<Json> events(std::string_view name) {
    std::vector<Json> out;
    for (const auto& e : std::static_pointer_cast<app::HeadlessHost>(app_)->events())
      if (e.name == name) out.push_back(Json::parse(e.payload_json));
    return out;
  }
  RebalanceSession stored(const std::string& id) {
    auto s = get_rebalance_session_by_id(app_, id);
    EXPECT_TRUE(s);
    return s ? *s : RebalanceSession{};
  }
};

void fills(test::FakeBroker& b, double fraction, double price) {
  b.balances = [] { return Result<std::vector<broker::Balance>>({{"USD", 1e6, 1e6, std::nullopt}}); };
  b.submit = [](const broker::OrderParams& p) {
    return Result<Json>(Json{{"id", p.side + "-" + p.currency_pair}});
  };
  b.find = [fraction, price](const std::string& id) {
    broker::Order o;
    o.id = id;
    o.status = fraction >= 1 ? "filled" : "open";
    o.filled = id.starts_with("sell") ? 2 * fraction : 1e9;  // sells of 2 units; buys fill whole
    o.price = price;
    return Result<std::optional<broker::Order>>(o);
  };
  b.cancel = [](const std::string&) { return Result<std::monostate>(std::monostate{}); };
}

TEST_F(Session, LiveSessionSellsThenScaledBuysAndReportsInOrder) {
  ASSERT_TRUE(upsert_template(app_, {.id = "tpl_1", .name = "Core", .assets = {{"ETH", 50, "crypto"}, {"SOL", 50, "crypto"}}}));
  safety(false);
  auto k = venue(Platform::Kraken);
  fills(*k, 0.5, 400);  // half the ETH sell fills
  const std::string id = run({plan("kraken", {planned("SELL", "ETH", 2, 400), planned("BUY", "SOL", 10, 25)})});

  auto calls = k->calls();
  auto buy = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c == "fetch_balances"; });
  ASSERT_NE(buy, calls.end());
  EXPECT_EQ(calls.front(), "submit_order");  // the sell goes out before the buy reads the cash

  const auto s = stored(id);
  EXPECT_EQ(s.status, "partial");
  EXPECT_EQ(s.template_name, "Core");
  EXPECT_FALSE(s.dry_run);
  EXPECT_TRUE(s.completed_at);
  ASSERT_EQ(s.accounts.size(), 1u);
  const auto& a = s.accounts[0];
  EXPECT_EQ(a.status, "partial");
  ASSERT_EQ(a.orders.size(), 2u);
  EXPECT_EQ(a.orders[0].status, "partial");
  EXPECT_DOUBLE_EQ(*a.orders[0].qty_filled, 1);
  EXPECT_EQ(a.orders[1].status, "filled");
  EXPECT_TRUE(a.orders[1].scaled);
  // Sells realised 400 of 800 planned: half of the 10 SOL.
  EXPECT_DOUBLE_EQ(a.orders[1].qty_ordered, 5);
  EXPECT_EQ(a.initial_allocations.size(), 2u);  // XRP at 0.0005% without a target is left out
  EXPECT_FALSE(a.final_allocations.empty());

  auto evs = events("rebalance-event");
  std::vector<std::string> kinds;
  for (const auto& e : evs) kinds.push_back(e["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"order_update", "order_update", "account_update", "session_update"}));
  EXPECT_EQ(evs[0]["order"]["symbol"], "ETH");
  EXPECT_EQ(evs[2]["account_status"], "partial");
  EXPECT_TRUE(evs[3]["platform"].is_null());
  EXPECT_EQ(evs[3]["session_status"], "partial");
  const auto notes = events("watcher-notification");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["title"], "Rebalance: account done");
  EXPECT_EQ(notes[0]["body"], "kraken — partial");
  EXPECT_EQ(notes[0]["type"], "info");

  const std::string log = log_text(id);
  EXPECT_NE(log.find("[SYSTEM]  session " + id + " started (dry_run=false, strategy=Market)"), std::string::npos) << log;
  EXPECT_NE(log.find("[KRAKEN]  account partial"), std::string::npos);
  EXPECT_NE(log.find("[SYSTEM]  session " + id + " partial\n"), std::string::npos);
}

TEST_F(Session, RunningSessionIsAnsweredFromItsLiveCopy) {
  safety(false);
  auto k = venue(Platform::Kraken);
  fills(*k, 1, 400);
  // The buy is held at the venue, as a slow order would be, until the test has looked.
  std::promise<void> release;
  auto released = release.get_future().share();
  k->submit = [released](const broker::OrderParams& p) {
    if (p.side == "buy") released.wait();
    return Result<Json>(Json{{"id", p.side + "-" + p.currency_pair}});
  };
  auto r = start({plan("kraken", {planned("SELL", "ETH", 2, 400), planned("BUY", "SOL", 10, 25)})});
  ASSERT_TRUE(r) << r.error();
  const std::string id = Json::parse(*r).get<std::string>();
  const auto sold = [&] {
    for (const auto& e : events("rebalance-event"))
      if (e["kind"] == "order_update" && e["order"]["symbol"] == "ETH" && e["order"]["status"] == "filled") return true;
    return false;
  };
  for (int i = 0; i < 500 && !sold(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(sold());

  auto reply = test::call_command(app_, "get_rebalance_session", "{\"id\":\"" + id + "\"}");
  release.set_value();
  ASSERT_TRUE(reply) << reply.error();
  const Json live = Json::parse(*reply);
  EXPECT_EQ(live["status"], "running");
  EXPECT_EQ(live["accounts"][0]["orders"][0]["status"], "filled");
  EXPECT_EQ(live["accounts"][0]["orders"][1]["status"], "queued");

  for (int i = 0; i < 500 && !ended(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(ended(id));
  auto done = test::call_command(app_, "get_rebalance_session", "{\"id\":\"" + id + "\"}");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(Json::parse(*done)["status"], "complete");
}

TEST_F(Session, ASecondRebalanceOfARunningAccountIsRefused) {
  safety(false);
  auto k = venue(Platform::Kraken);
  fills(*k, 1, 400);
  std::promise<void> release;
  auto released = release.get_future().share();
  k->submit = [released](const broker::OrderParams& p) {
    released.wait();  // the session stays running until the test has tried the second start
    return Result<Json>(Json{{"id", p.side + "-" + p.currency_pair}});
  };
  const auto legs = [] { return std::vector<PlannedOrder>{planned("SELL", "ETH", 2, 400)}; };
  auto first = start({plan("kraken", legs())});
  ASSERT_TRUE(first) << first.error();
  const std::string id = Json::parse(*first).get<std::string>();
  // Refused from every path, since they all start sessions through start_rebalance.
  auto second = start({plan("okx", {}), plan("kraken", legs())});
  release.set_value();
  EXPECT_EQ(second, app::Reply(fail("A rebalance of kraken is already running (session " + id +
                                    "). Wait for it to end or abort it first.")));
  for (int i = 0; i < 500 && !ended(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(ended(id));
  EXPECT_EQ(load_rebalance_sessions(app_).size(), 1u);
  // Once it has ended the account may be rebalanced again.
  EXPECT_FALSE(run({plan("kraken", legs())}).empty());
}

TEST_F(Session, DryRunCompletesAndNothingReachesTheVenue) {
  safety(true);
  auto k = venue(Platform::Kraken);
  auto o = venue(Platform::Okx);
  const std::string id = run({plan("kraken", {planned("SELL", "ETH", 1, 400), planned("BUY", "SOL", 10, 25)}),
                              plan("okx", {})},
                             ",\"strategy\":\"LIMIT\"");
  EXPECT_TRUE(k->calls().empty());
  EXPECT_TRUE(o->calls().empty());
  const auto s = stored(id);
  EXPECT_EQ(s.status, "complete");
  EXPECT_EQ(s.strategy, RebalanceStrategy::Limit);
  EXPECT_TRUE(s.dry_run);
  for (const auto& a : s.accounts) EXPECT_EQ(a.status, "complete");
  EXPECT_EQ(s.accounts[0].orders[0].exchange_order_id, "DRYRUN");
  EXPECT_DOUBLE_EQ(s.accounts[0].orders[0].limit_price, 400 * 0.995);
  EXPECT_EQ(pauses(), (std::vector<long>{100, 100}));  // one per executed order
}

// A venue error that quotes the stored key and passphrase leaves the core by none of the doors a session
// writes to: its events, the command reply, the sessions file, its log and stderr.
TEST_F(Session, AVenueErrorQuotingTheCredentialsIsRedactedAtEveryExit) {
  constexpr std::string_view kKey = "okx-7f3c9a2e-41d8-key";
  constexpr std::string_view kPass = "Tr4d3rX";  // 7 characters: found as a whole token
  safety(false);
  auto o = venue(Platform::Okx);
  ASSERT_TRUE(app::keychain_set("okx_api_key", kKey));
  ASSERT_TRUE(app::keychain_set("okx_passphrase", kPass));
  o->balances = [] { return Result<std::vector<broker::Balance>>({{"USD", 1e6, 1e6, std::nullopt}}); };
  o->submit = [&](const broker::OrderParams&) -> Result<Json> {
    return fail(util::format("OKX error 50113: Invalid Sign; OK-ACCESS-KEY {} OK-ACCESS-PASSPHRASE {}.", kKey, kPass));
  };
  std::stringbuf err;
  std::string id;
  {
    app::StderrRedaction to(&err);
    id = run({plan("okx", {planned("SELL", "ETH", 1, 400)})});
  }
  ASSERT_EQ(stored(id).accounts.at(0).orders.at(0).status, "failed");
  auto sessions = util::read_file(app_->data_dir().value() / std::string(kSessionsFile));
  ASSERT_TRUE(sessions);
  std::string events_text;
  for (const auto& e : std::static_pointer_cast<app::HeadlessHost>(app_)->events()) events_text += e.payload_json;
  const auto reply = test::call_command(app_, "get_rebalance_session", "{\"id\":\"" + id + "\"}");
  ASSERT_TRUE(reply) << reply.error();
  const std::pair<const char*, std::string> exits[] = {
      {"events", events_text}, {"reply", *reply}, {"file", *sessions}, {"log", log_text(id)}, {"stderr", err.str()}};
  for (const auto& [where, text] : exits) {
    EXPECT_EQ(text.find(kKey), std::string::npos) << where << ": " << text;
    EXPECT_EQ(text.find(kPass), std::string::npos) << where << ": " << text;
    EXPECT_NE(text.find("OK-ACCESS-KEY *** OK-ACCESS-PASSPHRASE ***."), std::string::npos) << where << ": " << text;
  }
}

TEST_F(Session, AbortAndPauseStopTheRemainingLegs) {
  safety(false);
  auto k = venue(Platform::Kraken);
  fills(*k, 1, 400);
  for (bool by_pause : {false, true}) {
    std::atomic<bool> running_seen{false};
    k->submit = [&](const broker::OrderParams& p) {
      // The first leg stops the session while it runs; the session was stored before its task started.
      const std::string running = load_rebalance_sessions(app_).front().id;
      running_seen = is_session_running(running);
      if (by_pause) app::set_pause_flag(true);
      else abort_rebalance(running);
      return Result<Json>(Json{{"id", p.side + "-" + p.currency_pair}});
    };
    auto r = start({plan("kraken", {planned("SELL", "ETH", 1, 400), planned("SELL", "SOL", 1, 25),
                                    planned("BUY", "XRP", 10, 1)})});
    ASSERT_TRUE(r) << r.error();
    const std::string current = Json::parse(*r).get<std::string>();
    for (int i = 0; i < 500 && !ended(current); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ended(current));
    const auto s = stored(current);
    EXPECT_EQ(s.status, "aborted") << by_pause;
    const auto& orders = s.accounts[0].orders;
    EXPECT_EQ(orders[0].status, "filled");
    for (std::size_t i = 1; i < orders.size(); ++i) {
      EXPECT_EQ(orders[i].status, "failed");
      EXPECT_EQ(orders[i].error, "aborted");
    }
    EXPECT_EQ(s.accounts[0].status, "partial");
    if (by_pause) EXPECT_NE(log_text(current).find("trading paused"), std::string::npos);
    EXPECT_FALSE(is_session_aborted(current));  // forgotten when the session ended
    EXPECT_TRUE(running_seen.load());
    EXPECT_FALSE(is_session_running(current));
    app::set_pause_flag(false);
  }
}

TEST_F(Session, DryRunAndTheMaximumAreReadAtEachLeg) {
  struct Case {
    const char* what;
    bool dry_before, dry_after;
    double max_before, max_after;
    std::size_t submits;
  };
  const Case cases[] = {
      {"dry run turned off after the first leg", true, false, 0, 0, 1},
      {"dry run turned on after the first leg", false, true, 0, 0, 1},
      {"maximum lowered after the first leg", false, false, 0, 100, 1},
  };
  auto k = venue(Platform::Kraken);
  fills(*k, 1, 25);
  k->ticker = [](const std::string& pair) {
    return Result<broker::Ticker>(broker::Ticker{.pair = pair, .ask = 25, .bid = 25, .last = 25});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    safety(c.dry_before, c.max_before);
    std::atomic<bool> changed{false};
    portfolio::set_sleeper([&](std::chrono::milliseconds) -> boost::asio::awaitable<void> {
      if (!changed.exchange(true)) safety(c.dry_after, c.max_after);
      co_return;
    });
    const auto before = k->calls().size();
    run({plan("kraken", {planned("SELL", "ETH", 1, 400), planned("SELL", "SOL", 10, 25)})});
    std::size_t submits = 0;
    auto calls = k->calls();
    for (std::size_t i = before; i < calls.size(); ++i) submits += calls[i] == "submit_order";
    EXPECT_EQ(submits, c.submits);
  }
}

TEST_F(Session, RefusedStarts) {
  EXPECT_EQ(start({}).error(), "Nothing to rebalance.");
  EXPECT_EQ(start({plan("kraken", {}), plan("kraken", {})}).error(),
            "Two plans for kraken in one request. Keep one plan per account.");
  app::set_pause_flag(true);
  EXPECT_EQ(start({plan("kraken", {})}).error(), "Trading is paused. Resume to place orders.");
  app::set_pause_flag(false);
  auto bad = test::call_command(app_, "start_rebalance", R"({"templateId":"t","plans":{}})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("`plans`"), std::string::npos);
  EXPECT_TRUE(load_rebalance_sessions(app_).empty());
  EXPECT_EQ(*test::call_command(app_, "abort_rebalance", R"({"sessionId":"whatever"})"), "null");
}

TEST_F(Session, LowerCaseActionStaysQueuedAndMissingTemplateIsNamedTemplate) {
  safety(true);
  const std::string id = run({plan("kraken", {planned("buy", "SOL", 1, 25)})});
  const auto s = stored(id);
  EXPECT_EQ(s.template_name, "Template");
  EXPECT_EQ(s.accounts[0].orders[0].status, "queued");
  EXPECT_EQ(s.accounts[0].status, "partial");
  EXPECT_EQ(s.status, "partial");
}

// Template BTC 60 / ETH 40 over two accounts, in dry run: every leg fills, and the report's After spends the
// cash the buys paid with (OKX's USDT, Kraken's USD) and adds what the sells brought in, so both accounts
// end near their targets.
TEST_F(Session, CompleteDryRunEndsNearItsTargets) {
  const AllocationTemplate tpl{.id = "tpl_1", .name = "Core", .assets = {{"BTC", 60, "crypto"}, {"ETH", 40, "crypto"}}};
  ASSERT_TRUE(upsert_template(app_, tpl));
  safety(true);
  auto snap = [](std::string venue, std::vector<std::pair<std::string, double>> holdings) {
    return HoldingsSnapshot{std::move(venue), "2025-01-01T00:00:00+00:00", std::move(holdings),
                            {{"BTC", 65000}, {"ETH", 3000}}};
  };
  // Kraken sells ETH and buys BTC with its dollars; OKX buys both with its USDT.
  const std::vector<AccountPlan> plans = {
      plan_rebalance(tpl, snap("kraken", {{"BTC", 0.05}, {"ETH", 2.5}, {"USD", 1775}}), estimated_fee_rate("kraken")),
      plan_rebalance(tpl, snap("okx", {{"BTC", 0.01}, {"USDT", 1000}}), estimated_fee_rate("okx")),
  };
  ASSERT_EQ(plans[0].orders.size(), 2u);
  EXPECT_EQ(plans[0].orders[0].action, "SELL");
  ASSERT_EQ(plans[1].orders.size(), 2u);

  const auto s = stored(run(plans));
  ASSERT_EQ(s.accounts.size(), 2u);
  for (const auto& a : s.accounts) {
    EXPECT_EQ(a.status, "complete") << a.platform;
    for (const auto& o : a.orders) EXPECT_EQ(o.status, "filled") << a.platform << " " << o.symbol;
    EXPECT_LT(a.max_residual_drift, 1) << a.platform;
    double weights = 0;
    for (const auto& f : a.final_allocations) {
      weights += f.actual_weight;
      if (f.symbol == "USD" || f.symbol == "USDT") EXPECT_NEAR(f.actual_weight, 0, 1) << a.platform;
      if (f.symbol == "BTC") EXPECT_NEAR(f.actual_weight, 60, 1) << a.platform;
      if (f.symbol == "ETH") EXPECT_NEAR(f.actual_weight, 40, 1) << a.platform;
    }
    EXPECT_NEAR(weights, 100, 1e-6) << a.platform;
  }
}

TEST(SessionIdAllocation, UniqueWithinOneMillisecond) {
  test::ScopedFakeClock clock(1'800'000'000'000);
  const auto a = next_session_id(), b = next_session_id();
  ASSERT_TRUE(a.starts_with("rb_") && b.starts_with("rb_"));
  EXPECT_GE(std::stoll(a.substr(3)), 1'800'000'000'000);
  EXPECT_EQ(std::stoll(b.substr(3)), std::stoll(a.substr(3)) + 1);
}

TEST(FinalAllocations, FromInitialHoldingsAndFills) {
  AccountPlan p = plan("kraken", {});
  AccountResult a;
  a.orders.push_back({.action = "SELL", .symbol = "ETH", .fill_price = 400, .qty_filled = 1, .fee_usd = 1,
                       .status = "filled"});
  a.orders.push_back({.action = "BUY", .symbol = "SOL", .limit_price = 25.5, .fill_price = 25, .qty_filled = 16,
                      .fee_usd = 0.5, .status = "filled"});
  a.orders.push_back({.action = "BUY", .symbol = "XRP", .limit_price = 0.05, .status = "failed"});
  auto f = compute_final_allocations(p, a);
  EXPECT_DOUBLE_EQ(f.fees, 1.5);
  // The sell brought in 400 − 1 and the buy spent 400 + 0.5: the dollars end at −1.5, the total at 998.505.
  ASSERT_EQ(f.list.size(), 3u);  // XRP worth half a cent without a target is left out
  EXPECT_EQ(f.list[0].symbol, "SOL");  // 24 × 25 = 600
  EXPECT_NEAR(f.list[0].actual_weight, 600 / 998.505 * 100, 1e-6);  // the half cent of XRP still counts in the total
  EXPECT_EQ(f.list[1].symbol, "ETH");
  EXPECT_NEAR(f.list[1].actual_weight, 400 / 998.505 * 100, 1e-6);
  EXPECT_EQ(f.list[2].symbol, "USD");
  EXPECT_NEAR(f.list[2].actual_weight, -1.5 / 998.505 * 100, 1e-6);
  EXPECT_NEAR(f.max_drift, 600 / 998.505 * 100 - 50, 1e-6);
}

}  // namespace
}  // namespace crest::portfolio
