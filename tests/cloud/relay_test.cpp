#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/kv_store.h"
#include "app/pause.h"
#include "app/sync_flag.h"
#include "cloud/exec_ws.h"
#include "cloud_fixture.h"
#include "json/number_text.h"
#include "support/fake_clock.h"
#include "support/ws_server.h"
#include "util/format.h"
#include "util/fs.h"
#include "watcher/price.h"

namespace crest {
namespace {

using broker::Platform;
using namespace std::chrono_literals;

class RelayTest : public test::CloudFixture {
 protected:
  RelayTest() {
    auto& okx = connect(Platform::Okx);
    okx.submit = [this](const broker::OrderParams& p) -> Result<Json> {
      placed_.push_back(p);
      if (p.currency_pair == "REFUSED") return fail("okx HTTP 400: bad pair");
      return Json{{"ordId", "1"}};
    };
    okx.ticker = [](const std::string& pair) -> Result<broker::Ticker> {
      if (pair == "NOPRICE") return fail("okx: no ticker");
      broker::Ticker t;
      t.pair = pair;
      t.ask = 100;
      t.bid = 99;
      return t;
    };
  }
  void live(double max = 0) {
    settings([max](app::AppSettings& s) {
      s.dry_run = false;
      s.max_order_usd = max;
    });
  }
  // The outcome of one message as "status|fill_size|error", or "dropped".
  std::string handle(const std::string& text) {
    auto r = test::run(handler_.handle(app_, text));
    if (!r) return "dropped";
    std::string size = r->fill_size ? std::to_string(*r->fill_size) : "-";
    return r->request_id + "|" + r->status + "|" + size + "|" + r->error.value_or("-");
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    auto rules = watcher::load_rules();
    for (const auto& r : *rules) ids.push_back(r.id + (r.active ? "+" : "-"));
    return ids;
  }

  cloud::RelayHandler handler_;
  std::vector<broker::OrderParams> placed_;
};

TEST_F(RelayTest, RelayAddress) {
  EXPECT_FALSE(cloud::exec_relay_url(app_));
  set_server("https://cloud.example:8443/api/");
  EXPECT_FALSE(cloud::exec_relay_url(app_));  // no token
  ASSERT_TRUE(app::keychain_set(cloud::kSessionTokenEntry, "a b&c"));
  EXPECT_EQ(cloud::exec_relay_url(app_), "wss://cloud.example:8443/api/rules/live?token=a b&c");
  set_server("http://127.0.0.1:9");
  ASSERT_TRUE(app::keychain_set(cloud::kSessionTokenEntry, "t"));
  EXPECT_FALSE(cloud::exec_relay_url(app_));  // plain http is not told to carry the token

  net::Endpoints allow = test::FakeCloud::endpoints();
  allow.urls[std::string(cloud::kPlainCloudEndpoint)] = "http://127.0.0.1:9";
  app::AppHandle host = std::make_shared<app::HeadlessHost>(dir_.path(), 1, allow);
  EXPECT_EQ(cloud::exec_relay_url(host), "ws://127.0.0.1:9/rules/live?token=t");
}

TEST_F(RelayTest, MessagesThatAreDropped) {
  for (const char* m : {"not json", "[1]", R"({"request_id":"x"})", R"({"type":5})", R"({"type":"ping"})",
                        R"({"type":"Execute_request"})",
                        // a key named twice could mean either value
                        R"({"type":"execute_request","request_id":"x","lp":"okx","pair":"BTC-USDT","side":"sell","size":1,"side":"buy"})",
                        R"({"type":"ping","request_id":"y","lp":"okx","pair":"BTC-USDT","size":1,"type":"execute_request"})"})
    EXPECT_EQ(handle(m), "dropped") << m;
  for (std::size_t depth : {10'000u, 200'000u}) {
    const auto deep = R"({"type":"execute_request","request_id":"d","params":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    EXPECT_EQ(handle(deep), "dropped") << depth;
  }
  EXPECT_TRUE(placed_.empty());
}

TEST_F(RelayTest, OrdersKeepTheSafetyControls) {
  const std::string dry = "r|failed|-|Dry run is on: BUY 0.5 BTC-USDT was simulated and not sent to the venue.";
  struct Case {
    std::function<void()> given;
    std::string message;
    std::string want;
  };
  const std::string over = "r|failed|-|Order value $150.00 exceeds your Max order size of $100.00 (Settings → Safety Controls).";
  const Case cases[] = {
      {[] {}, R"({"type":"execute_request","request_id":"r","pair":"BTC-USDT","size":0.5})", "r|failed|-|unknown lp"},
      {[] {}, R"({"type":"execute_request","request_id":"r","lp":"OKX","size":0.5})", "r|failed|-|unknown lp"},
      {[this] { live(); }, R"({"type":"execute_request","request_id":"r","lp":"kraken","size":0.5})",
       "r|failed|-|missing credentials for kraken_api_key"},
      {[] {}, R"({"type":"execute_request","request_id":"r","lp":"okx","pair":"BTC-USDT","size":0.5})", dry},
      {[] { app::set_pause_flag(true); }, R"({"type":"execute_request","request_id":"r","lp":"okx","size":0.5})",
       "r|failed|-|Trading is paused. Resume to place orders."},
      {[this] {
         live();
         settings([](app::AppSettings& s) { s.exchanges_enabled["okx"] = false; });
       },
       R"({"type":"execute_request","request_id":"r","lp":"okx","size":0.5})",
       "r|failed|-|okx is switched off in Settings → Exchanges."},
      {[this] { live(100); }, R"({"type":"execute_request","request_id":"r","lp":"okx","pair":"X-USDT","size":1.5})", over},
      // In dollars: ETH at 100 BTC, BTC at $100.
      {[this] { live(100); }, R"({"type":"execute_request","request_id":"r","lp":"okx","pair":"ETH-BTC","size":0.5})",
       "r|failed|-|Order value $5000.00 exceeds your Max order size of $100.00 (Settings → Safety Controls)."},
      {[this] { live(100); }, R"({"type":"execute_request","request_id":"r","lp":"okx","pair":"NOPRICE","size":1})",
       "r|failed|-|order value unknown (okx: no ticker); Max order size cannot be checked"},
      {[this] { live(); }, R"({"type":"execute_request","request_id":"r","lp":"okx","pair":"REFUSED","size":1})",
       "r|failed|-|okx HTTP 400: bad pair"},
  };
  for (const auto& c : cases) {
    app::set_pause_flag(false);
    settings([](app::AppSettings& s) { s = app::default_settings(); });
    c.given();
    // Every case on a data folder without a record of earlier requests.
    std::filesystem::remove(dir_.path() / cloud::kRelayRecordFile);
    app::reset_stores_for_tests();
    cloud::RelayHandler fresh;
    auto r = test::run(fresh.handle(app_, c.message));
    ASSERT_TRUE(r) << c.message;
    std::string size = r->fill_size ? std::to_string(*r->fill_size) : "-";
    EXPECT_EQ(r->request_id + "|" + r->status + "|" + size + "|" + r->error.value_or("-"), c.want) << c.message;
  }
  ASSERT_EQ(placed_.size(), 1u);  // only the refused pair reached the venue
  EXPECT_FALSE(app::sync_dirty());
  EXPECT_TRUE(notes().empty());
}

TEST_F(RelayTest, LiveOrderFillsOnceAndReplaysItsResult) {
  live(1000);
  const char* m = R"({"type":"execute_request","request_id":"r7","lp":"okx","pair":"BTC-USDT","size":2})";
  EXPECT_EQ(handle(m), "r7|filled|2.000000|-");
  EXPECT_EQ(handle(m), "r7|filled|2.000000|-");
  ASSERT_EQ(placed_.size(), 1u);
  EXPECT_EQ(placed_[0].side, "buy");
  EXPECT_EQ(placed_[0].order_type, "market");
  EXPECT_FALSE(placed_[0].price);
  // Without an id nothing can be recognised: carried out each time.
  EXPECT_EQ(handle(R"({"type":"execute_request","lp":"okx","pair":"BTC-USDT","side":"sell","size":3})"),
            "|filled|3.000000|-");
  ASSERT_EQ(placed_.size(), 2u);
  EXPECT_EQ(placed_[1].side, "sell");
  // A size given as text is no size: nothing is sent.
  EXPECT_EQ(handle(R"({"type":"execute_request","lp":"okx","pair":"BTC-USDT","side":"sell","size":"3"})"),
            "|failed|-|Order quantity must be a finite number above 0.");
  EXPECT_EQ(placed_.size(), 2u);
}

TEST_F(RelayTest, RuleWrites) {
  const std::string alert_rule = R"({"id":"a","name":"A","type":"price_trigger","active":true,"action":{"type":"notify"}})";
  const std::string order_rule =
      R"({"id":"o","name":"O","type":"price_trigger","active":true,"action":{"type":"place_order","side":"buy","currency_pair":"BTC-USDT","quantity":1}})";
  auto write = [&](std::string id, std::string op, std::string rest) {
    return R"({"type":"rule_write_request","request_id":")" + id + R"(","operation":")" + op + "\"" + rest + "}";
  };
  struct Case {
    std::string message;
    std::string want;
    std::vector<std::string> stored;  // ids, "+" active, "-" inactive
    bool dirty;
  };
  const Case cases[] = {
      {write("1", "create", ",\"payload\":" + alert_rule), "1|applied|-|-", {"a+"}, true},
      // A rule that trades is never armed from afar.
      {write("2", "create", ",\"payload\":" + order_rule), "2|applied|-|-", {"a+", "o-"}, true},
      {write("3", "create", R"(,"payload":{"id":"x","name":"X"})"), "3|failed|-|create requires a full rule payload",
       {"a+", "o-"}, false},
      {write("4", "update", R"(,"rule_id":"o","payload":{"active":true,"name":"O2"})"), "4|applied|-|-", {"a+", "o-"}, true},
      {write("5", "update", R"(,"rule_id":"a","payload":{"active":false})"), "5|applied|-|-", {"a-", "o-"}, true},
      // An update keeps its rule's id: another id may be another rule's.
      {write("5i", "update", R"(,"rule_id":"a","payload":{"id":"o"})"),
       "5i|failed|-|the id of rule a cannot change (to o)", {"a-", "o-"}, false},
      {write("6", "update", R"(,"rule_id":"nope","payload":{"active":false})"), "6|failed|-|no rule with id nope",
       {"a-", "o-"}, false},
      {write("7", "update", R"(,"rule_id":"a","payload":null)"), "7|applied|-|-", {"a-", "o-"}, true},
      {write("8", "update", R"(,"payload":{})"), "8|failed|-|update requires rule_id + payload", {"a-", "o-"}, false},
      {write("9", "delete", R"(,"rule_id":"nope")"), "9|applied|-|-", {"a-", "o-"}, true},
      {write("10", "delete", R"(,"rule_id":"a")"), "10|applied|-|-", {"o-"}, true},
      {write("11", "delete", ""), "11|failed|-|delete requires rule_id", {"o-"}, false},
      {write("12", "Create", ",\"payload\":" + alert_rule), "12|failed|-|unknown operation: Create", {"o-"}, false},
      {R"({"type":"rule_write_request","request_id":"13"})", "13|failed|-|unknown operation: ", {"o-"}, false},
      {write("1", "delete", R"(,"rule_id":"o")"), "1|applied|-|-", {"o-"}, false},  // a replay writes nothing
  };
  for (const auto& c : cases) {
    app::take_sync_dirty();
    EXPECT_EQ(handle(c.message), c.want) << c.message;
    EXPECT_EQ(stored_ids(), c.stored) << c.message;
    EXPECT_EQ(app::sync_dirty(), c.dirty) << c.message;
  }
  EXPECT_EQ(watcher::load_rules()->at(0).name, "O2");
}

// A desktop update waiting for a slow venue price, sent before a relayed edit, lands without undoing it.
TEST_F(RelayTest, AnOlderDesktopUpdateNeverUndoesARelayedEdit) {
  struct Case {
    const char* message;
    std::vector<std::string> after;  // "id name active"
  } cases[] = {
      {R"({"type":"rule_write_request","request_id":"d1","operation":"delete","rule_id":"a"})", {}},
      {R"({"type":"rule_write_request","request_id":"d2","operation":"update","rule_id":"a","payload":{"name":"relayed","active":false}})",
       {"a relayed false"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(watcher::save_rules({*watcher::rule_from_json_value(
        Json::parse(R"({"id":"a","name":"A","type":"price_trigger","active":true,"action":{"type":"notify"}})"))}));
    std::promise<void> release;
    fake(Platform::Okx).ticker = test::held_ticker(release.get_future().share());
    auto update = test::send_command(app_, "update_rule", R"({"rule":{"id":"a","name":"desktop","type":"price_trigger",
        "active":true,"platform":"okx","trigger":["BTC-USDT","change_pct_up",5],"action":{"type":"notify"}}})");
    EXPECT_EQ(handle(c.message).substr(2), "|applied|-|-");
    release.set_value();
    ASSERT_EQ(update.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(update.get());
    std::vector<std::string> after;
    const auto stored = watcher::load_rules().value();
    for (const auto& r : stored) after.push_back(util::format("{} {} {}", r.id, r.name, r.active));
    EXPECT_EQ(after, c.after);
  }
}

TEST_F(RelayTest, AnUpdateNeverLeavesATradingRuleArmed) {
  const std::string place = R"({"type":"place_order","side":"buy","currency_pair":"BTC-USDT","quantity":1})";
  struct Case {
    std::string payload;
    std::string stored;
  } cases[] = {
      {R"({"name":"A2"})", "a+"},
      {R"({"action":{"type":"log_balances"}})", "a+"},
      {R"({"action":)" + place + "}", "a-"},
      {R"({"orders":[)" + place + "]}", "a-"},
      {R"({"type":"pnl_trigger","pnl_trigger":{"condition":"roi_above","value":5}})", "a-"},
      {R"({"action":)" + place + R"(,"active":true})", "a-"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto alert = watcher::rule_from_json_value(
        Json::parse(R"({"id":"a","name":"A","type":"price_trigger","active":true,"action":{"type":"notify"}})"));
    ASSERT_TRUE(watcher::save_rules({*alert}));
    const std::string m = R"({"type":"rule_write_request","request_id":"u)" + std::to_string(++n) +
                          R"(","operation":"update","rule_id":"a","payload":)" + c.payload + "}";
    cloud::RelayHandler fresh;
    auto r = test::run(fresh.handle(app_, m));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "applied") << c.payload;
    EXPECT_EQ(stored_ids(), std::vector<std::string>{c.stored}) << c.payload;
  }
}

// Whatever type a relayed action names, the rule is either stored disarmed or places nothing when it fires.
TEST_F(RelayTest, ARelayedRuleThatIsLeftArmedPlacesNoOrder) {
  live();
  struct Case {
    const char* type;
    bool armed;  // stored active
  } cases[] = {{"log_balances", true}, {"cancel_all_open", true}, {"notify", true}, {"place_order", false},
               {"buy", false}};
  int n = 0;
  for (const auto& c : cases) {
    for (const char* op : {"create", "update"}) {
      SCOPED_TRACE(std::string(c.type) + " " + op);
      ASSERT_TRUE(watcher::save_rules({}));
      if (std::string_view(op) == "update")
        ASSERT_TRUE(watcher::save_rules({*watcher::rule_from_json_value(Json::parse(
            R"({"id":"p","name":"P","type":"price_trigger","active":true,"action":{"type":"notify"}})"))}));
      const std::string rule = util::format(
          R"({{"id":"p","name":"P","type":"price_trigger","active":true,"platform":"okx",)"
          R"("trigger":{{"asset":"BTC-USDT","condition":"price_above","value":1}},)"
          R"("action":{{"type":"{}","side":"buy","currency_pair":"BTC-USDT","quantity":0.001}}}})",
          c.type);
      const std::string m = util::format(
          R"({{"type":"rule_write_request","request_id":"t{}","operation":"{}","rule_id":"p","payload":{}}})", ++n, op,
          rule);
      EXPECT_EQ(handle(m), util::format("t{}|applied|-|-", n));
      EXPECT_EQ(stored_ids(), std::vector<std::string>{c.armed ? "p+" : "p-"});
      watcher::PriceWatcher prices;
      test::run(prices.pass(app_, app::load_settings(app_)));
      EXPECT_TRUE(placed_.empty());
      placed_.clear();
    }
  }
}

// Each run of the relay loop stands for one start of the application: a new handler, stores read again.
TEST_F(RelayTest, ARequestReplayedAfterARestartIsAnsweredFromTheRecord) {
  live();
  sign_in();
  const std::string order = R"({"type":"execute_request","request_id":"r9","lp":"okx","pair":"BTC-USDT","size":2})";
  cloud_.relay().on_connect([&](const test::Request&) { return std::vector<std::string>{order}; });
  for (std::size_t start = 1; start <= 2; ++start) {
    app::reset_stores_for_tests();
    auto loop = std::async(std::launch::async, [&] { run_loop(cloud::run_execute_relay(app_, turns(start))); });
    ASSERT_TRUE(cloud_.wait_for("/execute/result", start));
    cloud_.relay().close_all();
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
  }
  auto results = cloud_.requests("/execute/result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].body, R"({"error":null,"fill_price":null,"fill_size":2.0,"request_id":"r9","status":"filled"})");
  EXPECT_EQ(results[1].body, results[0].body);
  EXPECT_EQ(placed_.size(), 1u);
}

TEST_F(RelayTest, AnOrderCutShortByAStopIsNotPlacedAgain) {
  live();
  // The record as a kill during the venue call would leave it.
  const auto record = dir_ / "relay_outcomes.json";
  std::string at_kill;
  fake(Platform::Okx).submit = [&](const broker::OrderParams& p) -> Result<Json> {
    placed_.push_back(p);
    at_kill = util::read_file(record).value_or("");
    return Json{{"ordId", "1"}};
  };
  const char* m = R"({"type":"execute_request","request_id":"k1","lp":"okx","pair":"BTC-USDT","size":1})";
  EXPECT_EQ(handle(m), "k1|filled|1.000000|-");
  ASSERT_FALSE(at_kill.empty());
  ASSERT_TRUE(util::write_file_atomic(record, at_kill));
  app::reset_stores_for_tests();
  cloud::RelayHandler restarted;
  auto r = test::run(restarted.handle(app_, m));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "failed");
  EXPECT_EQ(r->error, "The desktop stopped while carrying out this request, so its outcome is unknown; check the "
                      "venue's orders before sending it again.");
  EXPECT_EQ(placed_.size(), 1u);
}

TEST_F(RelayTest, AnUnreadableRecordRefusesEveryRequestAndSaysSo) {
  live();
  sign_in();
  std::filesystem::create_directory(dir_ / "relay_outcomes.json");
  for (const char* id : {"x", "y"}) {
    const std::string answer = handle(util::format(R"({{"type":"execute_request","request_id":"{}","lp":"okx","size":1}})", id));
    EXPECT_TRUE(answer.starts_with(std::string(id) + "|failed|-|Not carried out: the record of earlier requests cannot be read: "))
        << answer;
  }
  EXPECT_TRUE(placed_.empty());
  // The desktop is told once, and cloud_status shows the refusal while it lasts.
  auto told = notes();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].type, "error");
  EXPECT_NE(told[0].body.find("relay_outcomes.json"), std::string::npos) << told[0].body;
  EXPECT_TRUE(relay_status().at("refusal").get<std::string>().starts_with(
      "Not carried out: the record of earlier requests cannot be read: "));

  // What is posted to the cloud names no local path.
  test::run(cloud::post_execute_result(app_, *test::run(handler_.handle(app_, R"({"type":"execute_request","request_id":"z","lp":"okx","size":1})"))));
  auto posted = cloud_.requests("/execute/result");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_NE(posted[0].body.find("relay_outcomes.json"), std::string::npos) << posted[0].body;
  EXPECT_EQ(posted[0].body.find(dir_.path().string()), std::string::npos) << posted[0].body;
  EXPECT_EQ(posted[0].body.find(dir_.path().parent_path().string()), std::string::npos) << posted[0].body;

  std::filesystem::remove(dir_ / "relay_outcomes.json");
  EXPECT_EQ(handle(R"({"type":"execute_request","request_id":"w","lp":"okx","pair":"BTC-USDT","size":1})"), "w|filled|1.000000|-");
  EXPECT_TRUE(relay_status().at("refusal").is_null());
}

// A refusal ends at most one re-send window after it began, whatever the record says; a refusal that
// gives no cause still says what is wrong; the desktop is told.
TEST_F(RelayTest, ARefusalNeverOutlastsItsWindow) {
  live();
  test::ScopedFakeClock clock(1'800'000'000'000);
  const auto record = dir_ / "relay_outcomes.json";
  ASSERT_TRUE(util::write_file_atomic(record, R"({"outcomes":[],"refused_until":99999999999999})"));
  const std::string order = R"({"type":"execute_request","request_id":"r1","lp":"okx","pair":"BTC-USDT","size":1})";
  const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(cloud::kResendWindow).count();
  for (int start = 0; start < 2; ++start) {
    app::reset_stores_for_tests();
    cloud::RelayHandler restarted;
    auto r = test::run(restarted.handle(app_, order));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "failed");
    const std::string until = json::rfc3339_ms(1'800'000'000'000 + window);
    EXPECT_NE(r->error->find("requests are refused until " + until), std::string::npos) << *r->error;
    EXPECT_EQ(r->error->find("damaged ()"), std::string::npos) << *r->error;
    clock->advance_ms(1000);  // a restart does not push the end further
  }
  EXPECT_EQ(notes().size(), 1u);
  clock->advance_ms(window);
  app::reset_stores_for_tests();
  cloud::RelayHandler later;
  EXPECT_EQ(test::run(later.handle(app_, order))->status, "filled");
}

// The record is read as every store file is: a byte-order mark before a whole record is no damage.
TEST_F(RelayTest, AByteOrderMarkIsNoDamage) {
  live();
  const auto record = dir_ / "relay_outcomes.json";
  const std::string order = R"({"type":"execute_request","request_id":"r1","lp":"okx","pair":"BTC-USDT","size":1})";
  ASSERT_EQ(handle(order), "r1|filled|1.000000|-");
  ASSERT_TRUE(util::write_file_atomic(record, "\xEF\xBB\xBF" + util::read_file(record).value()));
  app::reset_stores_for_tests();
  cloud::RelayHandler restarted;
  EXPECT_EQ(test::run(restarted.handle(app_, order))->status, "filled");  // the recorded outcome, replayed
  EXPECT_EQ(placed_.size(), 1u);
  EXPECT_TRUE(notes().empty());
}

// A record that does not read could hide an order already placed: until the service can no longer send
// such a request again, every request with an id is refused, across restarts too.
TEST_F(RelayTest, ADamagedRecordPlacesNothingTwice) {
  live();
  test::ScopedFakeClock clock(1'800'000'000'000);
  const auto record = dir_ / "relay_outcomes.json";
  const std::string order = R"({"type":"execute_request","request_id":"r1","lp":"okx","pair":"BTC-USDT","size":1})";
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> damage;
    const char* named;  // in the refusal and the notice
  };
  const Case cases[] = {
      {"cut in half", [](const std::string& t) { return t.substr(0, t.size() / 2); }, "does not read as JSON"},
      {"emptied", [](const std::string&) { return std::string(); }, "is empty"},
      {"zeroed", [](const std::string& t) { return std::string(t.size(), '\0'); }, "does not read as JSON"},
      {"outcomes not a list", [](const std::string&) { return std::string(R"({"outcomes":{"r1":{"status":"filled"}}})"); },
       "has no list of outcomes"},
      {"a status of null",
       [](const std::string&) { return std::string(R"({"outcomes":[{"request_id":"r1","status":null}]})"); },
       "has an incomplete outcome (number 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().filename().string().starts_with("relay_outcomes")) std::filesystem::remove(e.path());
    app::reset_stores_for_tests();
    std::static_pointer_cast<app::HeadlessHost>(app_)->clear_events();
    placed_.clear();
    {
      cloud::RelayHandler first;
      ASSERT_EQ(test::run(first.handle(app_, order))->status, "filled");
    }
    const std::string damaged = c.damage(util::read_file(record).value());
    ASSERT_TRUE(util::write_file_atomic(record, damaged));
    const std::string refused = "Not carried out: the record of earlier requests is damaged (relay_outcomes.json ";
    for (int start = 0; start < 2; ++start) {
      app::reset_stores_for_tests();
      cloud::RelayHandler restarted;
      for (const char* id : {"r1", "r2"}) {
        std::string m = order;
        m.replace(m.find("r1"), 2, id);
        auto r = test::run(restarted.handle(app_, m));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, "failed");
        EXPECT_TRUE(r->error && r->error->starts_with(refused + c.named)) << r->error.value_or("-");
      }
    }
    EXPECT_EQ(placed_.size(), 1u);
    // The damaged file is kept beside the record, and the user is told once.
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().filename().string().starts_with("relay_outcomes.json.corrupt-"))
        kept.push_back(util::read_file(e.path()).value());
    EXPECT_EQ(kept, std::vector<std::string>{damaged});
    auto told = notes();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].type, "error");
    EXPECT_NE(told[0].body.find(c.named), std::string::npos) << told[0].body;
    // Once the service's re-send window has passed, a fresh record is started.
    clock->advance_ms(std::chrono::duration_cast<std::chrono::milliseconds>(cloud::kResendWindow).count());
    app::reset_stores_for_tests();
    cloud::RelayHandler later;
    std::string m = order;
    m.replace(m.find("r1"), 2, "r3");
    EXPECT_EQ(test::run(later.handle(app_, m))->status, "filled");
    EXPECT_EQ(test::run(later.handle(app_, m))->status, "filled");
    EXPECT_EQ(placed_.size(), 2u);
  }
}

// Signing out, another server or another token ends the open relay connection at once.
TEST_F(RelayTest, ASessionChangeEndsTheOpenConnection) {
  test::FakeCloud other;
  struct Case {
    const char* what;
    std::function<void()> change;
    std::optional<std::string> next;  // the next connection's target; none: no further connection
  };
  const Case cases[] = {
      {"sign-out", [&] { ASSERT_EQ(call("cloud_set_server", R"({"url":""})"), app::Reply("null")); }, std::nullopt},
      {"new address",
       [&] { ASSERT_EQ(call("cloud_set_server", "{\"url\":\"" + other.base_url() + "\"}"), app::Reply("null")); },
       std::nullopt},
      {"new token",
       [&] { ASSERT_TRUE(call("cloud_sign_in", R"({"idToken":"id"})")); },
       "/rules/live?token=session-2"},
  };
  live();
  const std::string order = R"({"type":"execute_request","request_id":"late","lp":"okx","pair":"BTC-USDT","size":1})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeCloud cloud;
    settings([&](app::AppSettings& s) { s.cloud_server_url = cloud.base_url(); });
    cloud.set_session_token("session-2");
    ASSERT_TRUE(app::keychain_set(cloud::kSessionTokenEntry, "session-1"));
    waits_.clear();
    placed_.clear();
    auto loop = std::async(std::launch::async, [&] { run_loop(cloud::run_execute_relay(app_, turns(2))); });
    ASSERT_TRUE(cloud.relay().wait_for_open(1));
    c.change();
    auto stop = [&] {
      while (loop.wait_for(100ms) != std::future_status::ready) cloud.relay().close_all();
    };
    if (!c.next) {
      cloud.relay().send_all(order);  // what the old session still sends is not carried out
      const bool ended = loop.wait_for(10s) == std::future_status::ready;
      stop();
      EXPECT_TRUE(ended) << "the connection stayed open";
      EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{1s, 30s}));
      EXPECT_EQ(cloud.relay().connections(), 1u);
      EXPECT_TRUE(placed_.empty());
    } else {
      // Connections count the sign-in's own request too; only a second handshake is a new relay connection.
      bool again = false;
      for (int i = 0; i < 100 && !again; ++i) {
        again = cloud.relay().handshakes().size() >= 2;
        if (!again) std::this_thread::sleep_for(50ms);
      }
      stop();
      ASSERT_TRUE(again) << "no second connection";
      EXPECT_EQ(cloud.relay().handshakes().at(1).target, *c.next);
    }
  }
}

class RelayLoopTest : public test::CloudFixture {};

TEST_F(RelayLoopTest, WaitsForSignInWithoutConnecting) {
  set_server(cloud_.base_url());
  testing::internal::CaptureStderr();
  run_loop(cloud::run_execute_relay(app_, turns(3)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>(3, 30s)));
  EXPECT_EQ(cloud_.relay().connections(), 0u);
}

TEST_F(RelayLoopTest, BackOffDoublesToSixtySeconds) {
  test::WsServer refusing({.tls = true, .refuse_status = 503});
  sign_in();
  set_server("https://127.0.0.1:" + std::to_string(refusing.port()));
  ASSERT_TRUE(app::keychain_set(cloud::kSessionTokenEntry, "secret-token"));
  testing::internal::CaptureStderr();
  run_loop(cloud::run_execute_relay(app_, turns(9)));
  const std::string log = testing::internal::GetCapturedStderr();
  std::vector<std::chrono::milliseconds> want;
  for (int s : {1, 2, 4, 8, 16, 32, 60, 60, 60}) want.push_back(std::chrono::seconds(s));
  EXPECT_EQ(waits_, want);
  EXPECT_EQ(refusing.connections(), 9u);
  EXPECT_NE(log.find("[cloud] execute relay connect failed: "), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-token"), std::string::npos) << log;
}

// A relay that cannot connect is seen where the user looks: told once, and in cloud_status.
TEST_F(RelayLoopTest, ARelayThatCannotConnectIsShown) {
  test::WsServer refusing({.tls = true, .refuse_status = 403});
  sign_in();
  set_server("https://127.0.0.1:" + std::to_string(refusing.port()));
  ASSERT_TRUE(app::keychain_set(cloud::kSessionTokenEntry, "secret-token"));
  Json during;
  testing::internal::CaptureStderr();
  run_loop(cloud::run_execute_relay(app_, turns(4, [&](std::size_t) { during = relay_status(); })));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(refusing.connections(), 4u);
  EXPECT_EQ(during.at("state"), "backing_off");
  EXPECT_NE(during.at("error").get<std::string>().find("403"), std::string::npos) << during;
  EXPECT_EQ(during.dump().find("secret-token"), std::string::npos) << during;
  auto told = notes();
  ASSERT_EQ(told.size(), 1u) << "told once per outage";
  EXPECT_EQ(told[0].type, "error");
  EXPECT_NE(told[0].body.find("403"), std::string::npos) << told[0].body;
  EXPECT_EQ(told[0].body.find("secret-token"), std::string::npos) << told[0].body;
}

// A peer that stops answering (no Pong, nothing else) is lost after three Ping periods, then backed off.
TEST_F(RelayLoopTest, SilentPeerCountsAsLostAfterThreePings) {
  test::WsServer deaf({.tls = true, .deaf = true});
  sign_in();
  set_server("https://127.0.0.1:" + std::to_string(deaf.port()));
  ASSERT_TRUE(app::keychain_set(cloud::kSessionTokenEntry, "t"));
  testing::internal::CaptureStderr();
  auto loop = std::async(std::launch::async, [&] { run_loop(cloud::run_execute_relay(app_, turns(1), 50ms)); });
  const bool ended = loop.wait_for(10s) == std::future_status::ready;
  if (!ended) deaf.stop();  // frees the loop so the test can end
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << "a silent relay connection was never given up";
  EXPECT_EQ(log, "[cloud] execute relay connected\n[cloud] execute relay disconnected\n");
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{1s}));
}

TEST_F(RelayLoopTest, CarriesOutRequestsOverTheSocketAndPostsResults) {
  sign_in();
  cloud_.relay().on_connect([](const test::Request&) {
    return std::vector<std::string>{
        "garbage",
        R"({"type":"execute_request","request_id":"d1","lp":"okx","pair":"BTC-USDT","size":0.5})",
        R"({"type":"rule_write_request","request_id":"w1","operation":"delete","rule_id":"x"})"};
  });
  testing::internal::CaptureStderr();
  auto loop = std::async(std::launch::async, [&] { run_loop(cloud::run_execute_relay(app_, turns(1))); });
  ASSERT_TRUE(cloud_.wait_for("/execute/result", 2));
  cloud_.relay().close_all();
  ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[cloud] execute relay connected\n[cloud] execute relay disconnected\n");
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{1s}));
  EXPECT_EQ(cloud_.relay().handshakes().at(0).target, "/rules/live?token=session-1");
  auto results = cloud_.requests("/execute/result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].body,
            R"({"error":"Dry run is on: BUY 0.5 BTC-USDT was simulated and not sent to the venue.","fill_price":null,)"
            R"("fill_size":null,"request_id":"d1","status":"failed"})");
  EXPECT_EQ(results[1].body, R"({"error":null,"fill_price":null,"fill_size":null,"request_id":"w1","status":"applied"})");
  EXPECT_TRUE(cloud_.relay().messages().empty());  // the relay only listens
}

}  // namespace
}  // namespace crest
