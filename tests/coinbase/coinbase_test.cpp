#include "broker/coinbase.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <cmath>

#include "broker/factory.h"
#include "crypto/crypto.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/run.h"
#include "support/venue_fixture.h"

namespace crest::broker {
namespace {

using test::Reply;
using test::Request;

constexpr std::int64_t kNowMs = 1'700'000'000'000;

// A throwaway SEC1 P-256 test key.
constexpr std::string_view kSec1Pem =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIB1w8btVUXDThyh+rt5oJqmrcY4WDH/lggqu2AGNbnutoAoGCCqGSM49\n"
    "AwEHoUQDQgAEpHbMazJ4yFbOIsUnGOmwanzOi/00psWy+HujE0Vl5wJvIS/x8/C/\n"
    "s8D5Clq9ZiBzm3UVyhfCwVDeZ6EzK8EGuw==\n"
    "-----END EC PRIVATE KEY-----\n";
// A P-384 key: an EC key, but not one ES256 can use.
constexpr std::string_view kP384Pem =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MIGkAgEBBDBjOCQ3n57qPYanQqiRUyz+MuZDIkdtL+cK2BeNad1C6lP8MlaTlmVQ\n"
    "dnbncZyotuygBwYFK4EEACKhZANiAAQNbvtflFx5Bm9BpkRIgIVm8Zyb2cOuszNC\n"
    "EmPXDGE6GtEUYAkFoa9sH3FPORnksIGINPlmsTMLQaFiimur0IoKltjzZymXdckz\n"
    "g8OSnls/WfDmlu5m1FY4DunhBdHZHl4=\n"
    "-----END EC PRIVATE KEY-----\n";
// Ed25519 seed 00 01 .. 1f, alone and followed by its public key.
constexpr std::string_view kSeed32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::string_view kSeed64 =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8DoQe/884Qvh1w3RjnS8CZZ+TWMJulDV8d3IZkElUxuA==";
constexpr std::string_view kKeyName = "organizations/o/apiKeys/k";

struct Jwt {
  Json header, claims;
  std::string input, signature;
};

Jwt split_jwt(std::string_view token) {
  Jwt out;
  auto dot1 = token.find('.'), dot2 = token.rfind('.');
  EXPECT_NE(dot1, dot2) << token;
  auto part = [](std::string_view b64) {
    auto raw = crypto::base64_decode(b64, crypto::Alphabet::url, crypto::Padding::none);
    return raw ? *raw : std::string();
  };
  out.header = Json::parse(part(token.substr(0, dot1)), nullptr, false);
  out.claims = Json::parse(part(token.substr(dot1 + 1, dot2 - dot1 - 1)), nullptr, false);
  out.input = std::string(token.substr(0, dot2));
  out.signature = part(token.substr(dot2 + 1));
  return out;
}

// ---------------- request layer, no network ----------------

TEST(CoinbaseProductId, MapsPairs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  btc-usd ", "BTC-USD"}, {"eth/usdc", "ETH-USDC"}, {"btcusdt", "BTC-USDT"}, {"USDT", "USDT"},
      {"USD", "USD"},            {"ethbtc", "ETH-BTC"},    {"solperp", "SOLPERP"},  {"", ""},
      {" \t ", ""},              {"solusd", "SOL-USD"},    {"BTCEUR", "BTCEUR"},    {"a/b/c", "A-B-C"},
      {"\u3000ethusdc\u00a0", "ETH-USDC"},
  };
  for (auto [pair, id] : cases) EXPECT_EQ(coinbase_product_id(pair), id) << pair;
}

TEST(CoinbaseKeys, AcceptedForms) {
  auto pkcs8 = crypto::PrivateKey::generate(crypto::KeyKind::ec_p256)->to_pkcs8_pem();
  ASSERT_TRUE(pkcs8);
  std::string escaped(kSec1Pem);
  for (std::size_t at; (at = escaped.find('\n')) != std::string::npos;) escaped.replace(at, 1, "\\n");
  auto seed = std::string(32, '\xfb');  // encodes with "+" and "/", so URL-safe differs from standard
  std::string url_padded = crypto::base64_encode(seed, crypto::Alphabet::url, crypto::Padding::required);
  std::string url_bare = crypto::base64_encode(seed, crypto::Alphabet::url, crypto::Padding::none);
  std::string wrapped = std::string(kSeed64).insert(20, "\n ").insert(50, "\r\n");

  struct Case {
    std::string key;
    crypto::KeyKind kind;
  };
  const Case cases[] = {
      {*pkcs8, crypto::KeyKind::ec_p256},       {std::string(kSec1Pem), crypto::KeyKind::ec_p256},
      {escaped, crypto::KeyKind::ec_p256},      {std::string(kSeed32), crypto::KeyKind::ed25519},
      {std::string(kSeed64), crypto::KeyKind::ed25519}, {wrapped, crypto::KeyKind::ed25519},
      {url_padded, crypto::KeyKind::ed25519},   {url_bare, crypto::KeyKind::ed25519},
  };
  for (const auto& c : cases) {
    auto key = coinbase_load_key(c.key);
    ASSERT_TRUE(key) << c.key << ": " << key.error();
    EXPECT_EQ(key->kind(), c.kind) << c.key;
  }

  auto ed_pkcs8 = crypto::PrivateKey::generate(crypto::KeyKind::ed25519)->to_pkcs8_pem();
  ASSERT_TRUE(ed_pkcs8);
  std::string bytes48 = crypto::base64_encode(std::string(48, 'k'));
  for (std::string bad : {std::string(kP384Pem), *ed_pkcs8, bytes48, std::string(""), std::string("not a key")}) {
    auto key = coinbase_load_key(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error(), kCoinbaseKeyNotRecognized);
  }
  EXPECT_EQ(kCoinbaseKeyNotRecognized.size(), 188u);
}

TEST(CoinbaseJwt, GoldenEd25519TokenAndSixtyFourByteSecrets) {
  // Computed independently from the seed, the fixed nonce and the clock.
  constexpr std::string_view kGolden =
      "eyJhbGciOiJFZERTQSIsImtpZCI6Im9yZ2FuaXphdGlvbnMvby9hcGlLZXlzL2siLCJub25jZSI6IjAwMTEyMjMzNDQ1NTY2Nzc4ODk5YWFiYmNjZGRlZWZmIiwidHlwIjoiSldUIn0."
      "eyJleHAiOjE3MDAwMDAxMjAsImlzcyI6ImNkcCIsIm5iZiI6MTcwMDAwMDAwMCwic3ViIjoib3JnYW5pemF0aW9ucy9vL2FwaUtleXMvayIsInVyaSI6IkdFVCBhcGkuY29pbmJhc2UuY29tL2FwaS92My9icm9rZXJhZ2UvYWNjb3VudHMifQ."
      "EcIVjnaci78U4s3A97B1YINMDraQjBjFXP5wdQrt29B8iQhfA-lZJ3D1Fmbo3J4R3CAi0wC8WoHfUbHG24whAw";
  for (std::string_view secret : {kSeed32, kSeed64}) {
    auto key = coinbase_load_key(secret);
    ASSERT_TRUE(key);
    auto token = coinbase_jwt_at(*key, kKeyName, "GET", "api.coinbase.com", "/api/v3/brokerage/accounts",
                                 1'700'000'000, "00112233445566778899aabbccddeeff");
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token, kGolden);
  }
}

TEST(CoinbaseJwt, Es256TokensVerifyAndDrawFreshNonces) {
  test::ScopedFakeClock clock(kNowMs + 999);  // whole seconds: the fraction is dropped
  auto key = coinbase_load_key(kSec1Pem);
  ASSERT_TRUE(key);
  CoinbaseAuth auth{*key, std::string(kKeyName), {}};
  auto a = coinbase_jwt(auth, "POST", "api.coinbase.com", "/api/v3/brokerage/orders");
  auto b = coinbase_jwt(auth, "POST", "api.coinbase.com", "/api/v3/brokerage/orders");
  ASSERT_TRUE(a && b);
  Jwt ja = split_jwt(*a), jb = split_jwt(*b);
  EXPECT_EQ(ja.header, Json::parse(R"({"alg":"ES256","kid":"organizations/o/apiKeys/k","typ":"JWT","nonce":")" +
                                   ja.header.value("nonce", "") + "\"}"));
  EXPECT_EQ(ja.claims, Json::parse(R"({"exp":1700000120,"iss":"cdp","nbf":1700000000,"sub":"organizations/o/apiKeys/k",
                                      "uri":"POST api.coinbase.com/api/v3/brokerage/orders"})"));
  std::string nonce = ja.header["nonce"];
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(ja.header["nonce"], jb.header["nonce"]);  // same second, different nonce
  ASSERT_EQ(ja.signature.size(), 64u);
  EXPECT_TRUE(crypto::ecdsa_p256_verify(key->public_key(), ja.input, ja.signature));

  CoinbaseAuth oauth{std::nullopt, {}, "oauth-access-token"};
  EXPECT_EQ(coinbase_jwt(oauth, "GET", "api.coinbase.com", "/x"), "oauth-access-token");
}

// ---------------- operations' pure pieces ----------------

TEST(CoinbaseOperations, StatusWordsAndGranularities) {
  const std::pair<std::string_view, std::string_view> statuses[] = {
      {"", "OPEN"}, {"Live", "OPEN"}, {"PENDING", "OPEN"}, {"open", "OPEN"}, {"filled", "FILLED"},
      {"Canceled", "CANCELLED"}, {"cancelled", "CANCELLED"},
  };
  for (auto [word, sent] : statuses) EXPECT_EQ(coinbase_order_status(word), sent) << word;
  EXPECT_EQ(coinbase_order_status("Closed").error(), "unsupported orders status: closed");

  struct Range {
    std::string_view range, granularity;
    std::int64_t window;
  };
  const Range ranges[] = {
      {"1m", "ONE_MINUTE", 18'000},  {"1D", "FIFTEEN_MINUTE", 270'000}, {"1W", "ONE_HOUR", 1'080'000},
      {"1M", "SIX_HOUR", 6'480'000}, {"3M", "ONE_DAY", 25'920'000},     {"4h", "ONE_HOUR", 1'080'000},
      {"1d", "ONE_HOUR", 1'080'000},
  };
  for (const auto& r : ranges) {
    auto [granularity, window] = coinbase_granularity(r.range);
    EXPECT_EQ(granularity, r.granularity) << r.range;
    EXPECT_EQ(window, r.window) << r.range;
  }
}

TEST(CoinbaseOperations, OrderBodies) {
  auto market = coinbase_order_body({.side = "Buy", .currency_pair = "btcusd", .quantity = 0.0001}, "c1");
  ASSERT_TRUE(market) << market.error();
  EXPECT_EQ(market->dump(), R"({"client_order_id":"c1","order_configuration":{"market_market_ioc":{"base_size":"0.0001"}},"product_id":"BTC-USD","side":"BUY"})");
  auto limit = coinbase_order_body({.side = "sell", .currency_pair = "ETH-USD", .quantity = 2, .order_type = "Limit", .price = 65000.5}, "c2");
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->dump(), R"({"client_order_id":"c2","order_configuration":{"limit_limit_gtc":{"base_size":"2","limit_price":"65000.5","post_only":false}},"product_id":"ETH-USD","side":"SELL"})");

  const std::pair<OrderParams, std::string_view> bad[] = {
      {{.side = "long", .currency_pair = "BTC-USD", .quantity = 1}, "invalid side: long"},
      {{.side = "long", .currency_pair = "BTC-USD", .quantity = 1, .order_type = "Stop"}, "invalid side: long"},
      {{.side = "buy", .currency_pair = "BTC-USD", .quantity = 1, .order_type = "LIMIT"}, "limit order requires price"},
      {{.side = "buy", .currency_pair = "BTC-USD", .quantity = 1, .order_type = "Stop"}, "unsupported order type: stop"},
      {{.side = "buy", .currency_pair = "BTC-USD", .quantity = HUGE_VAL}, "order quantity and price must be finite numbers"},
      {{.side = "buy", .currency_pair = "BTC-USD", .quantity = 1, .order_type = "limit", .price = std::nan("")},
       "order quantity and price must be finite numbers"},
  };
  for (const auto& [params, error] : bad) EXPECT_EQ(coinbase_order_body(params, "c").error(), error);
}

TEST(CoinbaseOperations, OrderAndCancelReplies) {
  struct Case {
    const char* reply;
    std::string_view error;  // empty: accepted
  };
  const Case orders[] = {
      {R"({"success":true,"success_response":{"order_id":"o-1"}})", ""},
      {R"({"success":false})", "Coinbase place_order rejected: unknown"},
      {R"({"success":false,"error_response":{"error":"INSUFFICIENT_FUND","message":"Insufficient balance"}})",
       "Coinbase place_order rejected: Insufficient balance"},
      {R"({"success":false,"error_response":{"error":"INVALID_LIMIT_PRICE","message":7}})",
       "Coinbase place_order rejected: INVALID_LIMIT_PRICE"},
      // Without a `success` true nothing says the order exists.
      {R"({"order_id":"o-2"})", "Coinbase place_order rejected: unknown"},
      {R"({"success":"true","error_response":{"message":"m"}})", "Coinbase place_order rejected: m"},
  };
  for (const auto& c : orders) {
    auto r = coinbase_check_order_reply(Json::parse(c.reply));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.reply;
      EXPECT_EQ(*r, Json::parse(c.reply));
    } else {
      EXPECT_EQ(r ? std::string("accepted") : r.error(), c.error) << c.reply;
    }
  }
  const Case cancels[] = {
      {R"({"results":[{"success":true,"order_id":"o-1"},{"success":false}]})", ""},
      {R"({"results":[]})", "Coinbase cancel_order failed: unknown"},
      {R"({})", "Coinbase cancel_order failed: unknown"},
      {R"({"results":[{"success":false,"failure_reason":"UNKNOWN_CANCEL_ORDER"}]})",
       "Coinbase cancel_order failed: UNKNOWN_CANCEL_ORDER"},
  };
  for (const auto& c : cancels) {
    auto st = coinbase_check_cancel(Json::parse(c.reply));
    EXPECT_EQ(st ? std::string() : st.error(), c.error) << c.reply;
  }
}

TEST(CoinbaseRecords, BalancesAndBook) {
  std::string accounts = R"({"accounts":[
      {"currency":"BTC","available_balance":{"value":"1.5","currency":"BTC"},"hold":{"value":0.5}},
      {"currency":"USD","available_balance":{"value":"0"},"hold":{"value":"0"}},
      {"currency":"ETH","available_balance":{"value":"abc"},"hold":{"value":"2"}},
      {"available_balance":{"value":"3"}}],"has_next":false})";
  auto balances = coinbase_read_balances(accounts);
  ASSERT_TRUE(balances) << balances.error();
  ASSERT_EQ(balances->size(), 3u);
  EXPECT_EQ((*balances)[0].currency, "BTC");
  EXPECT_EQ((*balances)[0].balance, 2);
  EXPECT_EQ((*balances)[0].available, 1.5);
  EXPECT_EQ((*balances)[1].currency, "ETH");
  EXPECT_EQ((*balances)[1].available, 0);
  EXPECT_EQ((*balances)[2].currency, "");

  std::string book = R"({"pricebook":{"product_id":"BTC-USD","time":"2024-05-01T08:30:00.123456Z",
      "bids":[{"price":"100.5","size":2},{"price":"100","size":"0.25"},{"price":"abc"}],
      "asks":[{"price":"101","size":"1"},7]}})";
  auto b = coinbase_read_book(book, "BTC-USD");
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(b->bids.size(), 3u);
  EXPECT_EQ(b->bids[0].price, 100.5);
  EXPECT_EQ(b->bids[0].quantity, 2);
  EXPECT_EQ(b->bids[2].price, 0);  // unparsable price and no size: a level of zeros
  EXPECT_EQ(b->bids[2].quantity, 0);
  EXPECT_FALSE(b->bids[0].exchange);
  EXPECT_EQ(b->best_bid, 100.5);
  EXPECT_EQ(b->best_ask, 101);
  EXPECT_EQ(b->spread, 0.5);
  EXPECT_EQ(b->total_bid_qty, "2.25000000");
  EXPECT_EQ(b->last_updated, "2024-05-01T08:30:00.123456Z");
  EXPECT_EQ(b->pair, "BTC-USD");

  std::string no_bids = R"({"pricebook":{"asks":[{"price":"1","size":"1"}],"time":5}})";
  b = coinbase_read_book(no_bids, "BTC-USD");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->best_bid);
  EXPECT_FALSE(b->spread);
  EXPECT_FALSE(b->spread_pct);
  EXPECT_EQ(b->total_bid_qty, "0.00000000");
  EXPECT_FALSE(b->last_updated);
}

TEST(CoinbaseRecords, Orders) {
  std::string body = R"({"orders":[
      {"order_id":"o-1","client_order_id":"c-1","status":"FILLED","side":"BUY","product_id":"BTC-USD",
       "created_time":"2024-05-01T08:30:00Z","filled_size":"0.2","average_filled_price":"100","filled_value":"20",
       "total_fees":"-0.12","order_configuration":{"limit_limit_gtc":{"base_size":"0.5","limit_price":"90"},
                                                   "market_market_ioc":{"base_size":"9"}}},
      {"order_id":"o-2","client_order_id":"","status":"OPEN","side":"SELL"},
      {"order_id":3,"order_configuration":{"limit_limit_gtc":{"base_size":"2","limit_price":"50"}}}]})";
  auto orders = coinbase_read_orders(body);
  ASSERT_TRUE(orders) << orders.error();
  ASSERT_EQ(orders->size(), 3u);
  const Order& a = (*orders)[0];
  EXPECT_EQ(a.id, "o-1");
  EXPECT_EQ(a.order_id, "c-1");
  EXPECT_EQ(a.status, "FILLED");
  EXPECT_EQ(a.side, "buy");
  EXPECT_EQ(a.currency_pair, "BTC-USD");
  EXPECT_EQ(a.quantity, 0.5);  // the configuration whose name comes first
  EXPECT_EQ(a.price, 100);
  EXPECT_EQ(a.amount, 20);
  EXPECT_EQ(a.fees, 0.12);
  EXPECT_DOUBLE_EQ(a.net_amount, 19.88);
  EXPECT_EQ(a.filled, 0.2);
  EXPECT_EQ(a.created_at, "2024-05-01T08:30:00Z");
  const Order& b = (*orders)[1];
  EXPECT_FALSE(b.order_id);
  EXPECT_EQ(b.quantity, 0);
  EXPECT_EQ(b.price, 0);
  EXPECT_EQ(b.amount, 0);
  EXPECT_FALSE(b.filled);
  const Order& c = (*orders)[2];
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.amount, 100);  // no fills: quantity × limit price
}

TEST(CoinbaseRecords, TickerCandlesInstruments) {
  auto t = coinbase_read_ticker(Json::parse(R"({"price":"100.25","volume_24h":"1234.5"})"),
                                Json::parse(R"({"pricebooks":[{"asks":[{"price":"101"}]}]})"), "BTC-USD");
  EXPECT_EQ(t.pair, "BTC-USD");
  EXPECT_EQ(t.last, 100.25);
  EXPECT_EQ(t.ask, 101);  // read even though the bids are missing
  EXPECT_EQ(t.bid, 0);
  EXPECT_EQ(t.volume, 1234.5);
  EXPECT_FALSE(t.high);
  t = coinbase_read_ticker(Json::parse(R"({"price":5,"volume_24h":""})"), Json::parse(R"({"pricebooks":[]})"), "X");
  EXPECT_EQ(t.bid, 0);
  EXPECT_EQ(t.ask, 0);
  EXPECT_FALSE(t.volume);

  auto candles = coinbase_read_candles(Json::parse(R"({"candles":[
      {"start":"1700000120","open":"3","high":"4","low":"2","close":"3.5"},
      {"start":"1700000060","open":"1","high":"2","low":"0.5","close":"1.5"},
      {"start":"1700000060","open":"x","close":"1.6"}]})"));
  ASSERT_EQ(candles.size(), 3u);
  EXPECT_EQ(candles[0], (Candle{1700000060, 1, 2, 0.5, 1.5}));
  EXPECT_EQ(candles[1], (Candle{1700000060, 0, 0, 0, 1.6}));
  EXPECT_EQ(candles[2][0], 1700000120);
  EXPECT_TRUE(coinbase_read_candles(Json::parse("{}")).empty());

  auto instruments = coinbase_read_instruments(Json::parse(R"({"products":[
      {"product_id":"BTC-USD","product_type":"SPOT","status":"online"},
      {"product_id":"A-B-C","product_type":"SPOT","status":"online"},
      {"product_id":"ETH-USD","product_type":"SPOT","status":"offline"},
      {"product_id":"BIT-26JUN26-CDE","product_type":"FUTURE","status":"online"},
      {"product_id":"ABC","product_type":"SPOT","status":"online"},
      {"product_id":"-USD","product_type":"SPOT","status":"online"}]})"));
  ASSERT_EQ(instruments.size(), 2u);
  EXPECT_EQ(instruments[0].symbol, "BTC-USD");
  EXPECT_EQ(instruments[0].base, "BTC");
  EXPECT_EQ(instruments[0].quote, "USD");
  EXPECT_EQ(instruments[0].kind, "spot");
  EXPECT_EQ(instruments[1].base, "A");
  EXPECT_EQ(instruments[1].quote, "B-C");
}

// ---------------- against the loopback venue ----------------

class CoinbaseVenue : public test::VenueFixture {
 protected:
  CoinbaseVenue() : VenueFixture("coinbase", kNowMs) {}

  VenueContext ctx() const { return VenueContext{endpoints_, Platform::Coinbase}; }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  BrokerPtr key_broker() {
    auto b = new_coinbase_key_broker({std::string(kKeyName), std::string(kSec1Pem)}, ctx());
    EXPECT_TRUE(b) << b.error();
    return *b;
  }
  BrokerPtr oauth_broker(std::string token = "access-1") {
    auto b = new_coinbase_oauth_broker({std::move(token)}, ctx());
    EXPECT_TRUE(b) << b.error();
    return *b;
  }

  // Verifies the bearer JWT as the venue would: signature over header.claims, uri of method and path.
  void expect_jwt(const Request& r) {
    const std::string* auth = r.header("Authorization");
    ASSERT_TRUE(auth);
    ASSERT_TRUE(auth->starts_with("Bearer "));
    Jwt jwt = split_jwt(auth->substr(7));
    EXPECT_EQ(jwt.claims["uri"], r.method + " " + host() + r.path);
    EXPECT_EQ(jwt.claims["nbf"], kNowMs / 1000);
    EXPECT_EQ(jwt.header["kid"], kKeyName);
    auto key = coinbase_load_key(kSec1Pem);
    ASSERT_TRUE(key);
    EXPECT_TRUE(crypto::ecdsa_p256_verify(key->public_key(), jwt.input, jwt.signature));
  }
};

TEST_F(CoinbaseVenue, SignedGetsCarryAJwtForThePathAlone) {
  server_.on("GET", "/api/v3/brokerage/accounts",
             Reply::json(200, R"({"accounts":[{"currency":"BTC","available_balance":{"value":"1"},"hold":{"value":"0"}}]})"));
  // Through the factory's row, as the connection test builds it.
  auto built = construct_adapter(Platform::Coinbase, {std::string(kKeyName), std::string(kSec1Pem)}, endpoints_);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(construct_adapter(Platform::Coinbase, {"name", "-----BEGIN PRIVATE KEY-----"}, endpoints_).error(),
            kCoinbaseKeyNotRecognized);
  auto balances = test::run((*built)->fetch_balances());
  ASSERT_TRUE(balances) << balances.error();
  ASSERT_EQ(balances->size(), 1u);
  Request r = server_.last_request();
  EXPECT_EQ(r.target, "/api/v3/brokerage/accounts?limit=250");
  expect_jwt(r);
}

TEST_F(CoinbaseVenue, OAuthSendsTheStoredToken) {
  server_.fallback([](const Request&) { return Reply::json(200, R"({"orders":[]})"); });
  ASSERT_TRUE(test::run(oauth_broker()->fetch_orders("filled")));
  Request r = server_.last_request();
  EXPECT_EQ(r.target, "/api/v3/brokerage/orders/historical/batch?order_status=FILLED&limit=100");
  EXPECT_EQ(*r.header("Authorization"), "Bearer access-1");

  auto bad = new_coinbase_oauth_broker({"tok\r\nX-Evil: 1"}, ctx());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().find("X-Evil"), std::string::npos);  // the token itself is never shown
}

TEST_F(CoinbaseVenue, RequestShapes) {
  server_.fallback([](const Request& r) {
    if (r.path.ends_with("/best_bid_ask"))
      return Reply::json(200, R"({"pricebooks":[{"bids":[{"price":"99"}],"asks":[{"price":"101"}]}]})");
    return Reply::json(200, R"({"price":"100","volume_24h":"5","candles":[],"products":[],"pricebook":{}})");
  });
  auto b = key_broker();
  auto t = test::run(b->fetch_ticker("btc/usd"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->bid, 99);
  EXPECT_EQ(t->last, 100);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);  // the product first, then its best bid and ask
  EXPECT_EQ(reqs[0].target, "/api/v3/brokerage/products/BTC-USD");
  EXPECT_EQ(reqs[1].target, "/api/v3/brokerage/best_bid_ask?product_ids=BTC-USD");
  expect_jwt(reqs[1]);

  ASSERT_TRUE(test::run(b->fetch_order_book("a?b#c")));
  EXPECT_EQ(server_.last_request().target, "/api/v3/brokerage/product_book?product_id=A%3FB%23C&limit=20");
  ASSERT_TRUE(test::run(b->fetch_candles("x?y#z", "1M")));
  EXPECT_EQ(server_.last_request().target,
            "/api/v3/brokerage/products/X%3FY%23Z/candles?start=1693520000&end=1700000000&granularity=SIX_HOUR");
  expect_jwt(server_.last_request());

  ASSERT_TRUE(test::run(b->fetch_instruments()));
  EXPECT_EQ(server_.last_request().target, "/api/v3/brokerage/market/products");
  EXPECT_FALSE(server_.last_request().header("Authorization"));  // the listing is public

  std::size_t before = server_.request_count();
  EXPECT_EQ(test::run(b->fetch_orders("closed")).error(), "unsupported orders status: closed");
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(CoinbaseVenue, OrdersAndCancels) {
  auto b = key_broker();
  server_.push(Reply::json(200, R"({"success":true,"success_response":{"order_id":"o-9"}})"));
  auto placed = test::run(b->submit_order({.side = "buy", .currency_pair = "btcusd", .quantity = 0.0001}, {}));
  ASSERT_TRUE(placed) << placed.error();
  expect_held_back([&](LastLook look) { return b->submit_order({.side = "buy", .currency_pair = "btcusd", .quantity = 0.0001}, std::move(look)); });  // its last look refuses: nothing written
  EXPECT_EQ((*placed)["success_response"]["order_id"], "o-9");
  Request r = server_.last_request();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v3/brokerage/orders");
  auto names = r.header_names();
  auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("Authorization"), at("Content-Type"));
  EXPECT_EQ(*r.header("Content-Type"), "application/json");
  expect_jwt(r);
  Json sent = Json::parse(r.body);
  std::string id = sent["client_order_id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  sent.erase("client_order_id");
  EXPECT_EQ(sent.dump(), R"({"order_configuration":{"market_market_ioc":{"base_size":"0.0001"}},"product_id":"BTC-USD","side":"BUY"})");
  EXPECT_TRUE(r.body.starts_with(R"({"client_order_id":")"));  // compact, members in byte order

  server_.push(Reply::json(200, R"({"success":false,"error_response":{"message":"Insufficient balance"}})"));
  EXPECT_EQ(test::run(b->submit_order({.side = "buy", .currency_pair = "BTC-USD", .quantity = 1}, {})).error(),
            "Coinbase place_order rejected: Insufficient balance");
  std::size_t before = server_.request_count();
  EXPECT_EQ(test::run(b->submit_order({.side = "hold", .currency_pair = "BTC-USD", .quantity = 1}, {})).error(),
            "invalid side: hold");
  EXPECT_EQ(server_.request_count(), before);

  server_.push(Reply::json(200, R"({"results":[{"success":true,"order_id":"o-9"}]})"));
  EXPECT_TRUE(test::run(b->request_cancel("o-9")));
  EXPECT_EQ(server_.last_request().body, R"({"order_ids":["o-9"]})");
  EXPECT_EQ(server_.last_request().target, "/api/v3/brokerage/orders/batch_cancel");
  server_.push(Reply::json(200, R"({"results":[]})"));
  EXPECT_EQ(test::run(b->request_cancel("o-9")).error(), "Coinbase cancel_order failed: unknown");
}

TEST_F(CoinbaseVenue, ReplyFailuresGiveTheirTexts) {
  std::string html = "<html><body>Not Found</body></html>";
  struct Case {
    Reply reply;
    std::string error;  // a prefix when it ends in ": "
  };
  const Case cases[] = {
      {Reply::text(404, html), "Coinbase HTTP 404 Not Found: " + html},
      {Reply::json(401, R"({"error":"unauthorized"})"), R"(Coinbase HTTP 401 Unauthorized: {"error":"unauthorized"})"},
      {Reply::json(429, "{}"), "Coinbase HTTP 429 Too Many Requests: {}"},
      {Reply::text(599, "x"), "Coinbase HTTP 599 <unknown status code>: x"},
      {Reply::json(200, ""), "Coinbase response parse: "},
      {Reply::text(200, html), "Coinbase response parse: "},
      {Reply::json(200, R"({"pricebook":{"bids":[{"price":"1")"), "Coinbase response parse: "},
  };
  auto b = key_broker();
  for (const auto& c : cases) {
    server_.push(c.reply);
    auto t = test::run(b->fetch_ticker("BTC-USD"));
    ASSERT_FALSE(t) << c.error;
    server_.push(c.reply);
    auto book = test::run(b->fetch_order_book("BTC-USD"));
    ASSERT_FALSE(book) << c.error;
    if (c.error.ends_with("parse: ")) {
      EXPECT_TRUE(t.error().starts_with(c.error)) << t.error();
      EXPECT_TRUE(t.error().ends_with(" — body: " + c.reply.body)) << t.error();
      EXPECT_EQ(book.error(), t.error());  // the simdjson walker words it the same
    } else {
      EXPECT_EQ(t.error(), c.error);
      EXPECT_EQ(book.error(), c.error);
    }
  }
}

TEST_F(CoinbaseVenue, TransportFailuresGiveTheClientText) {
  auto http = short_timeout_http();
  ASSERT_TRUE(http);
  CoinbaseBroker slow(CoinbaseAuth{std::nullopt, {}, "t"}, std::move(*http));
  server_.push(Reply::json(200, "{}").after(std::chrono::seconds(3)));
  auto t = test::run(slow.fetch_balances());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "error sending request for url (" + server_.base_url() + "/api/v3/brokerage/accounts?limit=250)");
}

}  // namespace
}  // namespace crest::broker
