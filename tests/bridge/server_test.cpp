// The bridge's routes through a real socket on loopback: readers, authorisation, the route table,
// rules against the real store, and the order route's checks.
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/body.h"
#include "bridge_fixture.h"
#include "util/format.h"
#include "watcher/rules_codec.h"

using namespace crest;
using test::BridgeFixture;
using verb = boost::beast::http::verb;

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kJson = "application/json";
constexpr const char* kRuleBody =
    R"({"name":"dip","pair":"BTC-USD","trigger":{"type":"price_below","value":100},"action":{"side":"buy","size":1}})";

class Bridge : public BridgeFixture {};

TEST_F(Bridge, BearerCheck) {
  struct Case {
    std::string header;
    unsigned status;
  };
  const std::string tok = test::kToken;
  const Case cases[] = {
      {"Bearer " + tok, 200}, {"bearer " + tok, 401}, {"Bearer  " + tok, 401}, {"Bearer\t" + tok, 401},
      {"Bearer " + tok + "x", 401}, {"Basic " + tok, 401},   {"Bearer ", 401},         {"Bearer tok-0123456788", 401},
  };
  for (const auto& c : cases) {
    auto r = http(verb::get, "/status", "", false, {{"Authorization", c.header}});
    EXPECT_EQ(r.status, c.status) << c.header;
    if (c.status == 401) {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.content_type, "");
    }
  }
  EXPECT_EQ(get("/status", false).status, 401u);
  // An empty stored token lets nobody in, not even an empty bearer.
  ASSERT_TRUE(app::keychain_set(bridge::kTokenEntry, ""));
  EXPECT_EQ(http(verb::get, "/status", "", false, {{"Authorization", "Bearer "}}).status, 401u);
  ASSERT_TRUE(app::keychain_delete(bridge::kTokenEntry));
  EXPECT_EQ(get("/status").status, 401u);
}

TEST_F(Bridge, RouteTable) {
  struct Case {
    verb v;
    const char* target;
    unsigned status;
  };
  const Case cases[] = {
      {verb::get, "/rules/x/toggle", 405}, {verb::get, "/nowhere", 404}, {verb::post, "/status", 405},
      {verb::get, "/status/", 404},        {verb::get, "/", 404},        {verb::delete_, "/rules", 405},
      {verb::get, "/orders", 200},         {verb::get, "/markets", 200}, {verb::get, "/rules", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(http(c.v, c.target).status, c.status) << c.target;
  EXPECT_EQ(get("/orders").body, "[]");
  EXPECT_EQ(get("/rules").body, "[]");
}

TEST_F(Bridge, StatusAndSnapshot) {
  auto& kraken = connect(broker::Platform::Kraken);
  kraken.balances = [] {
    return Result<std::vector<broker::Balance>>{{{"BTC", 0, 0}, {"USD", 0, 5}, {"ETH", 1, 1}, {"ETH", 2, 2}}};
  };
  kraken.positions = [] { return Result<std::vector<broker::Position>>{}; };
  connect(broker::Platform::SfoxStaging);
  ASSERT_EQ(post("/rules", kRuleBody).status, 200u);
  auto s = get("/status");
  EXPECT_EQ(s.content_type, kJson);
  auto j = Json::parse(s.body);
  EXPECT_EQ(s.body.substr(0, s.body.find("\"live_dropped\"")),
            R"({"active_rules":1,"connected_lps":["sfox_staging","kraken"],"last_heartbeat_at":null,)");
  EXPECT_TRUE(j["live_dropped"].is_number_unsigned());  // what live connections skipped so far, in this process
  EXPECT_NE(s.body.find(R"(,"uptime":)"), std::string::npos);
  EXPECT_EQ(j["version"], "0.1.0");

  market::publish_market_message(market::MarketWsMessage{"kraken", "ticker", "XBTUSD", R"({"bid":1,"ask":2})"});
  auto snap = get("/snapshot");
  auto d = OJson::parse(snap.body);
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "written_at", "active_lp", "connected_lps", "rules",
                                            "account_snapshot", "market_quotes"}));
  EXPECT_EQ(d["active_lp"], "kraken");
  EXPECT_EQ(d["account_snapshot"]["lps"]["kraken"]["balances"], OJson::parse(R"({"ETH":2,"USD":0})"));
  EXPECT_EQ(d["account_snapshot"]["lps"]["sfox_staging"]["balances"].dump(), "{}");
  EXPECT_EQ(d["rules"][0]["updated_at"], 0);
  EXPECT_EQ(d["market_quotes"]["XBTUSD"]["kraken"]["bid"], 1);
  EXPECT_EQ(get("/snapshot", false).status, 401u);
}

// Bodies nested past the reader's depth limit are refused as malformed before anything is built of them.
TEST_F(Bridge, DeeplyNestedBodiesAreRefused) {
  for (std::size_t depth : {10'000u, 200'000u})
    for (const char* target : {"/order", "/rules", "/rules/r1/toggle"}) {
      auto r = post(target, R"({"extra":)" + std::string(depth, '[') + std::string(depth, ']') + "}", true);
      EXPECT_EQ(r.status, 400u) << target << " " << depth;
      EXPECT_TRUE(r.body.starts_with("Failed to parse the request body as JSON: recursion limit exceeded")) << r.body.substr(0, 200);
    }
}

TEST_F(Bridge, BodyRefusals) {
  struct Case {
    const char* target;
    std::string body;
    unsigned status;
    std::string text;
  };
  const std::string bad = "Failed to deserialize the JSON body into the target type: ";
  const std::string malformed = "Failed to parse the request body as JSON: ";
  const Case cases[] = {
      {"/rules/r1/toggle", R"({"active":"true"})", 422,
       bad + R"(active: invalid type: string "true", expected a boolean at line 1 column 16)"},
      {"/rules/r1/toggle", R"({"active":null})", 422, bad + "active: invalid type: null, expected a boolean at line 1 column 14"},
      {"/rules/r1/toggle", R"({"active":true,})", 400, malformed + "trailing comma at line 1 column 16"},
      {"/rules/r1/toggle", R"([true,false])", 400, malformed + "trailing characters at line 1 column 7"},
      {"/rules", R"({"name":"a","trigger":{"type":"x","value":"1"}})", 422,
       bad + R"(trigger.value: invalid type: string "1", expected f64 at line 1 column 45)"},
      {"/rules", R"({"name":"a","pair":"p","trigger":{"type":"x"}})", 422,
       bad + "trigger: missing field `value` at line 1 column 45"},
      {"/rules", R"({"name":"a","name":"b"})", 422, bad + "duplicate field `name` at line 1 column 18"},
      {"/order", R"({"pair":"BTC-USD","side":"buy","size":1,"note":1,"note":2})", 422,
       bad + "duplicate field `note` at line 1 column 55"},
      {"/rules", R"(["n"])", 422, bad + "invalid length 2, expected struct CreateRulePayload with 7 elements at line 1 column 5"},
      {"/order", "[]", 422, bad + "invalid length 0, expected struct OrderPayload with 5 elements at line 1 column 2"},
      {"/order", R"("x")", 422, bad + R"(invalid type: string "x", expected struct OrderPayload at line 1 column 3)"},
  };
  for (const auto& c : cases) {
    // Readers run before the bearer check: the same answer with and without the token.
    for (bool auth : {true, false}) {
      auto r = post(c.target, c.body, auth);
      EXPECT_EQ(r.status, c.status) << c.body;
      EXPECT_EQ(r.body, c.text) << c.body;
      EXPECT_EQ(r.content_type, kText);
    }
  }
  auto no_type = http(verb::post, "/order", "{}", true, {{"Content-Type", "text/plain"}});
  EXPECT_EQ(no_type.status, 415u);
  EXPECT_EQ(no_type.body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(http(verb::post, "/order", "", true, {{"Content-Type", "application/vnd.x+JSON; charset=utf-8"}}).body,
            malformed + "EOF while parsing a value at line 1 column 0");
  // Refused from the header alone: the client need not send the body.
  boost::asio::io_context io;
  boost::beast::tcp_stream s(io);
  s.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
  boost::asio::write(s, boost::asio::buffer(util::format(
      "POST /order HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
      bridge::kMaxBodyBytes + 1)));
  boost::beast::flat_buffer buf;
  boost::beast::http::response<boost::beast::http::string_body> big;
  boost::beast::http::read(s, buf, big);
  EXPECT_EQ(big.result_int(), 413u);
  EXPECT_EQ(big.body(), "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(post("/order", std::string(bridge::kMaxBodyBytes - 40, ' ') + R"({"pair":"p","side":"buy","size":1})", false).status,
            401u);
  // A valid body with bytes after it is read up to its end; only then does the token count.
  EXPECT_EQ(post("/order", R"({"pair":"p","side":"buy","size":1} trailing)", false).status, 401u);
}

TEST_F(Bridge, MalformedBodyTexts) {
  struct Case {
    std::string body;
    std::string text;
  };
  const std::string malformed = "Failed to parse the request body as JSON: ";
  const std::string wrong = "Failed to deserialize the JSON body into the target type: ";
  const Case cases[] = {
      {"", malformed + "EOF while parsing a value at line 1 column 0"},
      {"  ", malformed + "EOF while parsing a value at line 1 column 2"},
      {"{\n", malformed + "EOF while parsing an object at line 2 column 0"},
      {R"({"active":)", malformed + "EOF while parsing a value at line 1 column 10"},
      {R"({"active":tr)", malformed + "EOF while parsing a value at line 1 column 12"},
      {R"({"active":tru})", malformed + "expected ident at line 1 column 14"},
      {R"({"active":"\ud800)", malformed + "EOF while parsing a string at line 1 column 17"},
      {R"({"active":"\ud800"})", malformed + "unexpected end of hex escape at line 1 column 18"},
      {R"({"active":"\ud800\n"})", malformed + "unexpected end of hex escape at line 1 column 19"},
      {R"({"active":"\ud800\u0041"})", malformed + "lone leading surrogate in hex escape at line 1 column 23"},
      {R"({"active":"\udc00"})", malformed + "lone leading surrogate in hex escape at line 1 column 17"},
      {R"({"active":"\u00"})", malformed + "invalid escape at line 1 column 16"},
      {"{\"active\":\"a\xFF\"}", malformed + "invalid unicode code point at line 1 column 13"},
      {"{\"\xC3\x28\":1}", malformed + "invalid unicode code point at line 1 column 3"},
      {"\xFF", malformed + "expected value at line 1 column 1"},
      // A value sent back is quoted by its start only.
      {R"({"active":")" + std::string(5000, 'a') + R"("})",
       wrong + "active: invalid type: string \"" + std::string(64, 'a') + "...\", expected a boolean at line 1 column 5012"},
  };
  for (const auto& c : cases) {
    auto r = http(verb::post, "/rules/r1/toggle", c.body, false, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.body, c.text) << c.body;
  }
  // Only the value is read: bad bytes after it are not looked at, and the token decides.
  EXPECT_EQ(http(verb::post, "/rules/r1/toggle", "{\"active\":true}\xFF", false).status, 401u);
}

watcher::Rule order_rule(std::optional<std::string> order_type, std::optional<double> price) {
  watcher::Rule r;
  r.id = "ev1";
  r.name = "guarded";
  r.type = "price_trigger";
  r.platform = "kraken";
  r.trigger = watcher::PriceTrigger{"BTC-USD", "price_below", 100, std::nullopt, std::nullopt};
  r.price_guard = watcher::PriceGuard{"BTC-USD", "price_above", 50};
  watcher::Action a;
  a.type = "place_order";
  a.side = "buy";
  a.currency_pair = "BTC-USD";
  a.order_type = std::move(order_type);
  a.quantity_mode = "fixed";
  a.quantity = 1;
  a.price = price;
  r.action = a;
  return r;
}

std::string put_body(const char* pair, std::optional<const char*> order_type, const char* condition = "price_below") {
  std::string type = order_type ? util::format(R"(,"order_type":"{}")", *order_type) : "";
  return util::format(R"({{"name":"edited","lp":"kraken","pair":"{}","trigger":{{"type":"{}","value":90}},)"
                      R"("action":{{"side":"buy","size":2{}}}}})",
                      pair, condition, type);
}

// The phone sends no price: a PUT leaves every order type but market priced, or is refused and changes nothing.
TEST_F(Bridge, ReplacementKeepsWhatThePhoneCannotSend) {
  const auto limit = order_rule("limit", 95);
  const auto market = order_rule("market", std::nullopt);
  struct Case {
    const watcher::Rule* stored;
    const char* pair;
    std::optional<const char*> order_type;  // none: the body names no order type
    unsigned status;
    std::optional<std::string> type_after;
    std::optional<double> price_after;
  };
  const Case cases[] = {
      {&limit, "BTC-USD", "limit", 200, "limit", 95},
      // The price belongs to its pair: another pair cannot keep it, and a limit order without one fails.
      {&limit, "ETH-USD", "limit", 409},
      {&limit, "BTC-USD", "market", 200, "market", std::nullopt},
      {&limit, "BTC-USD", std::nullopt, 200, "limit", 95},
      {&limit, "ETH-USD", std::nullopt, 409},
      {&limit, "BTC-USD", "LIMIT", 200, "LIMIT", 95},
      // A price set for one order type is not the price of another.
      {&limit, "BTC-USD", "stop_limit", 409},
      {&market, "BTC-USD", "limit", 409},
      {&market, "BTC-USD", std::nullopt, 200, "market", std::nullopt},
      {&market, "ETH-USD", "Market", 200, "Market", std::nullopt},
      {nullptr, "BTC-USD", "limit", 409},
      {nullptr, "BTC-USD", std::nullopt, 200, "market", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(util::format("{} {} {}", c.stored ? c.stored->action->order_type.value_or("-") : "none", c.pair,
                              c.order_type.value_or("absent")));
    ASSERT_TRUE(watcher::save_rules(c.stored ? std::vector{*c.stored} : std::vector<watcher::Rule>{}));
    auto r = http(verb::put, "/rules/ev1", put_body(c.pair, c.order_type));
    EXPECT_EQ(r.status, c.status);
    auto rules = watcher::load_rules().value();
    if (c.status == 409) {
      EXPECT_EQ(r.body, "This rule has settings the phone cannot edit; change it on the desktop.");
      EXPECT_EQ(r.content_type, kText);
      EXPECT_EQ(rules, c.stored ? std::vector{*c.stored} : std::vector<watcher::Rule>{});
      continue;
    }
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].name, "edited");
    EXPECT_EQ(rules[0].action->order_type, c.type_after);
    EXPECT_EQ(rules[0].action->price, c.price_after);
    if (c.stored) EXPECT_EQ(rules[0].price_guard, c.stored->price_guard);
  }
}

// The phone can only state a price rule with one order: a PUT over any other kind is refused and the
// stored rule stays as it is.
TEST_F(Bridge, ReplacementOverAnotherKindIsRefused) {
  auto with = [](auto change) {
    auto r = order_rule("market", std::nullopt);
    change(r);
    return r;
  };
  auto schedule = [](const char* action) {
    return [action](watcher::Rule& r) {
      r.type = "schedule_trigger";
      r.trigger.reset();
      r.price_guard.reset();
      r.schedule = watcher::Schedule{"0 9 * * *", "daily"};
      r.action = watcher::Action{.type = action};
    };
  };
  watcher::Action leg;
  leg.type = "place_order";
  leg.side = "sell";
  leg.currency_pair = "BTC-USD";
  leg.quantity = 1;
  const struct {
    const char* what;
    watcher::Rule stored;
  } cases[] = {
      {"price alert", with([](watcher::Rule& r) {
         r.active = false;
         r.action = watcher::Action{.type = "notify"};
       })},
      {"balance log", with(schedule("log_balances"))},
      {"cancel all", with(schedule("cancel_all_open"))},
      {"spread alert", with([](watcher::Rule& r) {
         r.type = "spread_trigger";
         r.trigger.reset();
         r.action.reset();
         r.spread = watcher::SpreadTrigger{.pair = "BTC-USD", .condition = "spread_pct_above", .alert_only = true};
       })},
      {"spread with legs", with([&](watcher::Rule& r) {
         r.type = "spread_trigger";
         r.trigger.reset();
         r.action.reset();
         r.spread = watcher::SpreadTrigger{.pair = "BTC-USD", .condition = "ask_lt_bid"};
         r.orders = std::vector{leg, leg};
       })},
      {"price rule with legs", with([&](watcher::Rule& r) { r.orders = std::vector{leg}; })},
      {"pnl", with([](watcher::Rule& r) {
         r.type = "pnl_trigger";
         r.trigger.reset();
         r.action.reset();
         r.pnl_trigger = watcher::PnLTrigger{.condition = "roi_above", .value = 5};
       })},
      {"rebalance event", with([](watcher::Rule& r) {
         r.type = "event_trigger";
         r.trigger.reset();
         r.event = watcher::EventTrigger{.name = "cpi", .condition_value = "above"};
         r.action = watcher::Action{.type = "rebalance", .template_id = "t1"};
       })},
      {"event", with([](watcher::Rule& r) {
         r.type = "event_trigger";
         r.trigger.reset();
         r.event = watcher::EventTrigger{.name = "cpi", .condition_value = "above"};
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(watcher::save_rules({c.stored}));
    for (const char* condition : {"price_below", "change_pct_up"}) {
      auto r = http(verb::put, "/rules/ev1", put_body("BTC-USD", "market", condition));
      EXPECT_EQ(r.status, 409u) << condition;
      EXPECT_EQ(r.body, "This rule has settings the phone cannot edit; change it on the desktop.");
      EXPECT_EQ(watcher::rules_to_compact(watcher::load_rules().value()), watcher::rules_to_compact({c.stored}))
          << condition;
    }
  }
}

// A PUT that fetches a baseline first takes its place among the edits as it arrives: a desktop edit made
// while it waits is newer and has the last word.
TEST_F(Bridge, ADesktopEditDuringThePhonesEditIsKept) {
  ASSERT_TRUE(watcher::upsert_rule(app_, order_rule("limit", 95)));
  auto& kraken = connect(broker::Platform::Kraken);
  kraken.ticker = [&](const std::string& pair) -> Result<broker::Ticker> {
    EXPECT_TRUE(watcher::upsert_rule(app_, order_rule("limit", 120)));  // the desktop, meanwhile
    broker::Ticker t;
    t.pair = pair;
    t.ask = 101;
    return t;
  };
  auto r = http(verb::put, "/rules/ev1", put_body("BTC-USD", "limit", "change_pct_down"));
  EXPECT_EQ(r.status, 200u);
  auto after = watcher::load_rules().value().at(0);
  EXPECT_EQ(after.name, "guarded");
  EXPECT_EQ(after.action->price, 120);
  EXPECT_EQ(after.trigger->condition, "price_below");
  EXPECT_FALSE(after.trigger->baseline_price);
}

// A desktop update waiting for a slow venue price, sent before a phone edit, lands without undoing it.
TEST_F(Bridge, AnOlderDesktopUpdateNeverUndoesAPhoneEdit) {
  auto& kraken = connect(broker::Platform::Kraken);
  // The desktop's commands run on a pool of their own, beside the bridge's.
  app::AppHandle desktop = std::make_shared<app::HeadlessHost>(dir_.path(), 2);
  struct Case {
    const char* name;
    std::function<test::HttpReply()> phone;
    std::vector<std::string> after;  // "id active condition"
  } cases[] = {
      {"pause", [&] { return post("/rules/r1/toggle", R"({"active":false})"); }, {"r1 false change_pct_up"}},
      {"delete", [&] { return http(verb::delete_, "/rules/r1"); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    watcher::Rule r;
    r.id = "r1";
    r.name = "dip";
    r.type = "price_trigger";
    r.active = true;
    r.trigger = watcher::PriceTrigger{"BTC-USD", "price_below", 100, std::nullopt, std::nullopt};
    ASSERT_TRUE(watcher::save_rules({r}));
    std::promise<void> release;
    kraken.ticker = test::held_ticker(release.get_future().share());
    auto update = test::send_command(desktop, "update_rule", R"({"rule":{"id":"r1","name":"dip","type":"price_trigger",
        "active":true,"platform":"kraken","trigger":["BTC-USD","change_pct_up",5]}})");
    EXPECT_EQ(c.phone().status, 200u);
    release.set_value();
    ASSERT_EQ(update.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(update.get());
    std::vector<std::string> after;
    const auto stored = watcher::load_rules().value();
    for (const auto& s : stored)
      after.push_back(util::format("{} {} {}", s.id, s.active, s.trigger->condition));
    EXPECT_EQ(after, c.after);
  }
}

TEST_F(Bridge, RuleRoutes) {
  auto created = post("/rules", kRuleBody);
  ASSERT_EQ(created.status, 200u);
  const std::string id = Json::parse(created.body)["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("m[0-9]+-[0-9a-f]{1,8}"))) << id;
  auto rules = watcher::load_rules().value();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].action->quantity_mode, "fixed");
  EXPECT_EQ(rules[0].action->quantity, 1);
  EXPECT_TRUE(rules[0].active);

  // A replacement keeps what it does not carry: history and the baseline of the same condition.
  auto stored = rules[0];
  stored.triggeredAt = 42;
  stored.trigger->condition = "change_pct_down";
  stored.trigger->baseline_price = 90;
  ASSERT_TRUE(watcher::upsert_rule(app_, stored));
  auto put = http(verb::put, "/rules/" + id,
                  R"({"name":"dip2","pair":"BTC-USD","trigger":{"type":"change_pct_down","value":5},"action":{"side":"buy","size":50,"size_unit":"quote"}})");
  ASSERT_EQ(put.status, 200u);
  auto after = watcher::load_rules().value().at(0);
  EXPECT_EQ(after.name, "dip2");
  EXPECT_EQ(after.triggeredAt, 42);
  EXPECT_EQ(after.createdAt, stored.createdAt);
  EXPECT_EQ(after.trigger->baseline_price, 90);
  EXPECT_EQ(after.action->budget_value, 50);
  EXPECT_FALSE(after.action->quantity);

  auto toggled = post("/rules/" + id + "/toggle", "[false]");
  EXPECT_EQ(toggled.body, R"({"active":false,"id":")" + id + R"("})");
  EXPECT_FALSE(watcher::load_rules().value().at(0).active);
  EXPECT_EQ(post("/rules/nope/toggle", R"({"active":true})").status, 404u);
  EXPECT_EQ(http(verb::delete_, "/rules/nope").status, 404u);
  EXPECT_EQ(http(verb::delete_, "/rules/" + id).body, R"({"id":")" + id + R"("})");
  EXPECT_TRUE(watcher::load_rules().value().empty());
  const std::vector<Note> want = {{"Rule saved", "dip (mobile)", "rule"}, {"Rule saved", "dip2 (mobile)", "rule"},
                                  {"Rule paused", "dip2 (mobile)", "rule"}, {"Rule deleted", id + " (mobile)", "rule"}};
  EXPECT_EQ(notes(), want);
}

TEST_F(Bridge, PhoneAndDesktopEditsLoseNothing) {
  constexpr int kEach = 20;
  std::thread desktop([&] {
    for (int i = 0; i < kEach; ++i) {
      watcher::Rule r;
      r.id = "desk" + std::to_string(i);
      r.type = "price_trigger";
      EXPECT_TRUE(watcher::upsert_rule(app_, r));
    }
  });
  for (int i = 0; i < kEach; ++i) {
    auto body = std::string(R"({"name":"p)") + std::to_string(i) +
                R"(","pair":"BTC-USD","trigger":{"type":"price_above","value":1},"action":{"side":"buy","size":1}})";
    EXPECT_EQ(http(verb::put, "/rules/phone" + std::to_string(i), body).status, 200u);
  }
  desktop.join();
  EXPECT_EQ(watcher::load_rules().value().size(), 2u * kEach);
}

TEST_F(Bridge, OrderChecks) {
  auto& kraken = connect(broker::Platform::Kraken);
  kraken.submit = [](const broker::OrderParams&) { return Result<Json>(Json{{"id", "o1"}}); };
  market::reset_ticker_cache();
  struct Case {
    std::string body;
    unsigned status;
    std::string text;  // empty: not compared
  };
  const Case cases[] = {
      {R"({"lp":"kraken","pair":"XBTUSD","side":"hold","size":1})", 400, "Invalid side: hold (expected buy or sell)"},
      {R"({"lp":"kraken","pair":"XBTUSD","side":"buy","size":0})", 400, "Invalid size: must be a number above 0"},
      {R"({"lp":"kraken","pair":"XBTUSD","side":"buy","size":-1})", 400, "Invalid size: must be a number above 0"},
      {R"({"lp":"","pair":"XBTUSD","side":"buy","size":1})", 400, "Unknown lp: "},
      {R"({"lp":"Kraken","pair":"XBTUSD","side":"buy","size":1})", 400, "Unknown lp: Kraken"},
      {R"({"lp":"okx","pair":"BTC-USDT","side":"buy","size":1})", 400, "Exchange not enabled: okx"},
      {R"({"lp":"kraken","pair":"XBTUSD","side":"buy","size":100,"size_unit":"quote"})", 400,
       "Price unavailable for quote-denominated sizing"},
      {R"({"lp":"kraken","pair":"XBTUSD","side":"buy","size":1})", 200,
       R"({"dry_run":true,"ok":true,"result":{"simulated":true},"value_usd":null})"},
  };
  kraken.ticker = [](const std::string&) { return Result<broker::Ticker>(fail("down")); };
  for (const auto& c : cases) {
    auto r = post("/order", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.text.empty()) EXPECT_EQ(r.body, c.text) << c.body;
  }
  EXPECT_EQ(notes(), (std::vector<Note>{{"DRY RUN: order", "BUY 1 XBTUSD (mobile)", "dry_run"}}));

  // The order is valued at the ask or bid the gate reads from the venue, never at the last trade or a
  // cached feed price.
  market::publish_market_message(market::MarketWsMessage{"kraken", "ticker", "XBTUSD", R"({"bid":0,"ask":5})"});
  kraken.ticker = [](const std::string& pair) -> Result<broker::Ticker> {
    if (pair == "XBTUSD") return broker::Ticker{.pair = pair, .ask = 50000, .bid = 49990, .last = 5000};
    if (pair == "ETHXBT") return broker::Ticker{.pair = pair, .ask = 0.05, .bid = 0.049, .last = 0.05};
    return fail("down");
  };
  settings([](app::AppSettings& s) { s.max_order_usd = 100; });
  auto capped = post("/order", R"({"lp":"kraken","pair":"XBTUSD","side":"buy","size":0.00200008})");
  EXPECT_EQ(capped.status, 403u);
  EXPECT_EQ(capped.body, "Order value $100.00 exceeds Max order size $100.00");
  EXPECT_EQ(post("/order", R"({"lp":"kraken","pair":"XBTUSD","side":"buy","size":0.002})").status, 200u);
  auto quote = post("/order", R"({"lp":"kraken","pair":"XBTUSD","side":"buy","size":100,"size_unit":"quote"})");
  EXPECT_EQ(quote.status, 200u);
  EXPECT_EQ(Json::parse(quote.body)["value_usd"], 100);
  EXPECT_EQ(notes().back(), (Note{"DRY RUN: order", "BUY 0.002 XBTUSD (mobile)", "dry_run"}));  // converted at the ask
  // In dollars whatever the quote: ETH priced in BTC is worth BTC's dollar price.
  auto in_btc = post("/order", R"({"lp":"kraken","pair":"ETHXBT","side":"buy","size":1})");
  EXPECT_EQ(in_btc.status, 403u);
  EXPECT_EQ(in_btc.body, "Order value $2500.00 exceeds Max order size $100.00");
  settings([](app::AppSettings& s) { s.max_order_usd = 1000; });
  EXPECT_EQ(Json::parse(post("/order", R"({"lp":"kraken","pair":"XBTUSD","side":"buy","size":0.005})").body)["value_usd"],
            250);
  kraken.ticker = [](const std::string&) { return Result<broker::Ticker>(fail("down")); };

  app::set_pause_flag(true);
  auto paused = post("/order", R"({"pair":"XBTUSD","side":"buy","size":1})");
  EXPECT_EQ(paused.status, 503u);
  EXPECT_EQ(paused.body, "Trading is paused");
  app::set_pause_flag(false);

  // With no maximum the value is the quantity at the cached price (5 here), in dry run and live.
  settings([](app::AppSettings& s) { s.max_order_usd = 0; });
  EXPECT_EQ(post("/order", R"({"lp":"kraken","pair":"XBTUSD","side":"sell","size":0.5})").body,
            R"({"dry_run":true,"ok":true,"result":{"simulated":true},"value_usd":2.5})");
  settings([](app::AppSettings& s) { s.dry_run = false; s.max_order_usd = 0; });
  auto live = post("/order", R"({"lp":"kraken","pair":"XBTUSD","side":"sell","size":0.5})");
  EXPECT_EQ(live.body, R"({"dry_run":false,"ok":true,"result":{"id":"o1"},"value_usd":2.5})");
  kraken.submit = [](const broker::OrderParams&) { return Result<Json>(fail("insufficient funds")); };
  auto refused = post("/order", R"({"lp":"kraken","pair":"XBTUSD","side":"sell","size":0.5})");
  EXPECT_EQ(refused.status, 502u);
  EXPECT_EQ(refused.body, "insufficient funds");
  EXPECT_EQ(notes().back(), (Note{"Order failed", "SELL 0.5 XBTUSD — insufficient funds (mobile)", "error"}));
  // A venue error that echoes a stored key reaches the phone without it.
  ASSERT_TRUE(app::keychain_set("kraken_api_key", "kraken-key-5521-abcd"));
  kraken.submit = [](const broker::OrderParams&) { return Result<Json>(fail("bad key kraken-key-5521-abcd")); };
  auto echoed = post("/order", R"({"lp":"kraken","pair":"XBTUSD","side":"sell","size":0.5})");
  EXPECT_EQ(echoed.status, 502u);
  EXPECT_EQ(echoed.body, "bad key ***");
  // So does a success reply that quotes it.
  kraken.submit = [](const broker::OrderParams&) { return Result<Json>(Json{{"id", "o2"}, {"note", "kraken-key-5521-abcd ok"}}); };
  auto quoted = post("/order", R"({"lp":"kraken","pair":"XBTUSD","side":"sell","size":0.5})");
  EXPECT_EQ(quoted.body, R"({"dry_run":false,"ok":true,"result":{"id":"o2","note":"*** ok"},"value_usd":2.5})");
}

}  // namespace
