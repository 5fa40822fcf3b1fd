#include <gtest/gtest.h>

#include <limits>

#include "broker/records_json.h"

namespace crest::broker {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RecordJson, FieldOrderAndAbsentOptionals) {
  EXPECT_EQ(json::to_compact(Balance{"BTC", 1.5, 1, std::nullopt}), R"({"currency":"BTC","balance":1.5,"available":1.0})");
  EXPECT_EQ(json::to_compact(Balance{"USD", 2, 2, "kraken"}),
            R"({"currency":"USD","balance":2.0,"available":2.0,"platform":"kraken"})");

  EXPECT_EQ(json::to_compact(Ticker{"BTC-USD", 2, 1, kNaN, {}, {}, {}}), R"({"pair":"BTC-USD","ask":2.0,"bid":1.0,"last":null})");
  EXPECT_EQ(json::to_compact(Ticker{"X", 2, 1, 1.5, 3, 0.5, kInf}),
            R"({"pair":"X","ask":2.0,"bid":1.0,"last":1.5,"high":3.0,"low":0.5,"volume":null})");

  Order o;
  o.id = "42";
  o.status = "open";
  o.side = "buy";
  o.currency_pair = "btcusd";
  o.quantity = 0.1;
  o.price = 65000;
  EXPECT_EQ(json::to_compact(o),
            R"({"id":"42","status":"open","side":"buy","currency_pair":"btcusd","quantity":0.1,"price":65000.0,)"
            R"("amount":0.0,"fees":0.0,"net_amount":0.0,"created_at":""})");
  o.order_id = "c-1";
  o.filled = 0.05;
  o.platform = "okx";
  EXPECT_EQ(json::to_compact(o),
            R"({"id":"42","order_id":"c-1","status":"open","side":"buy","currency_pair":"btcusd","quantity":0.1,)"
            R"("price":65000.0,"amount":0.0,"fees":0.0,"net_amount":0.0,"created_at":"","filled":0.05,"platform":"okx"})");

  EXPECT_EQ(json::to_compact(FundingRate{"BTC-USDT-SWAP", 0.0001, 1700000000000}),
            R"({"pair":"BTC-USDT-SWAP","rate":0.0001,"next_funding_time":1700000000000})");
  EXPECT_EQ(json::to_compact(Position{"ETH-PERP", "long", 2, 1800, {}, {}, {}, 5, {}, {}}),
            R"({"pair":"ETH-PERP","side":"long","size":2.0,"entry":1800.0,"leverage":5.0})");
  EXPECT_EQ(json::to_compact(Instrument{"BTCUSDT", "BTC", "USDT", "spot", "binance"}),
            R"({"symbol":"BTCUSDT","base":"BTC","quote":"USDT","kind":"spot","platform":"binance"})");
  PredictionMarket m;
  m.id = "KX-1";
  m.title = "Rain?";
  m.status = "open";
  m.yes_ask = 0.42;
  m.close_time = "2025-01-01T00:00:00Z";
  EXPECT_EQ(json::to_compact(m), R"({"id":"KX-1","title":"Rain?","status":"open","yes_ask":0.42,"close_time":"2025-01-01T00:00:00Z"})");
}

TEST(RecordJson, OrderBookKeepsSpreadFieldsAsNull) {
  OrderBook empty{"BTC-USD", {}, {}, {}, {}, {}, {}, book_total({}), book_total({}), {}};
  EXPECT_EQ(json::to_compact(empty),
            R"({"pair":"BTC-USD","best_bid":null,"best_ask":null,"spread":null,"spread_pct":null,"bids":[],"asks":[],)"
            R"("total_bid_qty":"0.00000000","total_ask_qty":"0.00000000"})");

  std::vector<BookLevel> bids = {{100, 1.5, {}}, {99, 0.25, "okx"}};
  OrderBook book{"X", 100, 101, 1, 1, bids, {}, book_total(bids), book_total({}), "2024-01-02T03:04:05.678Z"};
  EXPECT_EQ(json::to_compact(book),
            R"({"pair":"X","best_bid":100.0,"best_ask":101.0,"spread":1.0,"spread_pct":1.0,)"
            R"("bids":[{"price":100.0,"quantity":1.5},{"price":99.0,"quantity":0.25,"exchange":"okx"}],"asks":[],)"
            R"("total_bid_qty":"1.75000000","total_ask_qty":"0.00000000","last_updated":"2024-01-02T03:04:05.678Z"})");
  // Embedded in tool values: sorted keys, same members.
  EXPECT_EQ(json::to_json(empty).dump(),
            R"({"asks":[],"best_ask":null,"best_bid":null,"bids":[],"pair":"BTC-USD","spread":null,"spread_pct":null,)"
            R"("total_ask_qty":"0.00000000","total_bid_qty":"0.00000000"})");
}

TEST(RecordJson, CandlesAreArrays) {
  std::vector<Candle> rows = {{1700000000, 1, 2, 0.5, 1.5}, {1700000060, 1, kNaN, 0.5, kInf}};
  EXPECT_EQ(json::to_compact(rows), "[[1700000000.0,1.0,2.0,0.5,1.5],[1700000060.0,1.0,null,0.5,null]]");
}

TEST(OrderParamsReader, Forms) {
  struct Case {
    const char* json;
    const char* side;
    double quantity;
    const char* order_type;
    std::optional<double> price;
  } cases[] = {
      {R"({"side":"buy","currency_pair":"btcusd","quantity":0.5})", "buy", 0.5, "market", std::nullopt},
      {R"({"side":"sell","currency_pair":"btcusd","quantity":2,"order_type":"limit","price":65000,"x":1})", "sell", 2,
       "limit", 65000.0},
      {R"({"side":"buy","currency_pair":"btcusd","quantity":1,"price":null})", "buy", 1, "market", std::nullopt},
      {R"(["sell","btcusd",0.5,"limit",null])", "sell", 0.5, "limit", std::nullopt},
      {R"(["buy","btcusd",1,"limit",3.5])", "buy", 1, "limit", 3.5},
  };
  for (const auto& c : cases) {
    for (bool from_text : {false, true}) {
      auto p = from_text ? read_order_params(std::string_view(c.json)) : read_order_params(Json::parse(c.json));
      ASSERT_TRUE(p) << c.json << ": " << p.error();
      EXPECT_EQ(p->side, c.side);
      EXPECT_EQ(p->currency_pair, "btcusd");
      EXPECT_EQ(p->quantity, c.quantity);
      EXPECT_EQ(p->order_type, c.order_type);
      EXPECT_EQ(p->price, c.price);
    }
  }
  EXPECT_EQ(default_order_type(), "market");
}

TEST(OrderParamsReader, Errors) {
  struct Case {
    const char* json;
    const char* error;  // from a parsed value
  } cases[] = {
      {R"({"currency_pair":"btcusd","quantity":1})", "missing field `side`"},
      {R"({"side":"buy","currency_pair":"btcusd","quantity":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"side":"buy","currency_pair":"btcusd","quantity":1,"price":"2"})", "invalid type: string \"2\", expected f64"},
      {R"({"side":1,"currency_pair":"btcusd","quantity":1})", "invalid type: integer `1`, expected a string"},
      {R"(["buy","btcusd"])", "invalid length 2, expected struct OrderParams with 5 elements"},
      {R"(["buy","btcusd",1])", "invalid length 4, expected struct OrderParams with 5 elements"},
      {R"(["sell","ethusd",0.5,"market"])", "invalid length 4, expected struct OrderParams with 5 elements"},
      {R"(["buy","btcusd",1,"market",1,2])", "invalid length 6, expected fewer elements in array"},
      {R"("buy")", "invalid type: string \"buy\", expected struct OrderParams"},
  };
  for (const auto& c : cases) {
    auto p = read_order_params(Json::parse(c.json));
    ASSERT_FALSE(p) << c.json;
    EXPECT_EQ(p.error(), c.error) << c.json;
  }
  // Only text can carry a repeated member.
  auto dup = read_order_params(std::string_view(R"({"side":"buy","side":"sell","currency_pair":"x","quantity":1})"));
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("duplicate field `side`"), std::string::npos) << dup.error();
}

TEST(MarketFilterReader, Forms) {
  auto f = read_market_filter(Json::parse(R"({"status":"open","limit":100,"search":null,"other":1})"));
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->status, "open");
  EXPECT_EQ(f->limit, 100u);
  EXPECT_FALSE(f->search || f->category || f->event_ticker);

  auto a = read_market_filter(Json::parse(R"(["fed",null,"open"])"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->search, "fed");
  EXPECT_FALSE(a->category);
  EXPECT_EQ(a->status, "open");
  EXPECT_FALSE(a->event_ticker || a->limit);

  auto none = read_market_filter(Json());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->search || none->status || none->limit);

  for (const char* bad : {R"({"limit":-1})", R"({"limit":4294967296})", R"({"limit":1.5})", R"({"limit":"5"})",
                          R"({"search":3})", R"([1,2,3,4,5,6])", R"("open")"})
    EXPECT_FALSE(read_market_filter(Json::parse(bad))) << bad;
  EXPECT_TRUE(read_market_filter(Json::parse(R"({"limit":4294967295})")));
}

TEST(ExtractOrderId, Table) {
  struct Case {
    Platform venue;
    const char* reply;
    std::optional<std::string> id;
  } cases[] = {
      {Platform::Kraken, R"({"txid":["OABC-123"]})", "OABC-123"},
      {Platform::Kraken, R"({"txid":[],"id":5})", "5"},
      {Platform::Cryptocom, R"({"order_id":123456789012})", "123456789012"},
      {Platform::Okx, R"({"result":{"order_id":12345}})", "12345"},
      {Platform::Okx, R"({"orderId":"","id":7})", "7"},
      {Platform::Okx, R"({"ordId":"b","order_id":"a"})", "a"},
      {Platform::Okx, R"({"result":true,"data":{"id":"x"}})", std::nullopt},
      {Platform::Okx, R"({"data":[{"ordId":"x"}]})", std::nullopt},
      {Platform::Okx, R"({"data":{"data":{"client_oid":"deep"}}})", "deep"},
      {Platform::Bitget, R"({"orderId":["first",2]})", "first"},
      {Platform::Bitget, R"({"id":-42})", "-42"},
      {Platform::Bitget, R"({"id":1.5})", std::nullopt},
      {Platform::Bitget, R"({"id":18446744073709551615})", std::nullopt},
      {Platform::Bitget, R"({"id":9223372036854775807})", "9223372036854775807"},
      {Platform::Bitget, R"(["id"])", std::nullopt},
      {Platform::Bitget, R"("id")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_order_id(c.venue, Json::parse(c.reply)), c.id) << c.reply;
}

TEST(BookLevelReader, Table) {
  struct Case {
    const char* json;
    std::optional<std::pair<double, double>> level;
  } cases[] = {
      {R"(["27000.5","0.25",3])", std::pair{27000.5, 0.25}},
      {R"([27000,1])", std::pair{27000.0, 1.0}},
      {R"([true,"abc"])", std::pair{0.0, 0.0}},
      {R"([1])", std::nullopt},
      {R"({"price":1,"quantity":2})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto l = parse_book_level(Json::parse(c.json));
    ASSERT_EQ(l.has_value(), c.level.has_value()) << c.json;
    if (l) {
      EXPECT_EQ(l->price, c.level->first);
      EXPECT_EQ(l->quantity, c.level->second);
      EXPECT_FALSE(l->exchange);
    }
  }
}

TEST(CompactPair, RemovesSeparatorsOnly) {
  EXPECT_EQ(compact_pair("btc-usd"), "btcusd");
  EXPECT_EQ(compact_pair("ETH/USDT"), "ETHUSDT");
  EXPECT_EQ(compact_pair("a_b-c/d"), "abcd");
  EXPECT_EQ(compact_pair("Éa-ü"), "Éaü");
  EXPECT_EQ(compact_pair(""), "");
}

}  // namespace
}  // namespace crest::broker
