#include "json/codec.h"
#include "json/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Leg {
  std::string side;
  std::optional<double> price;
  bool operator==(const Leg&) const = default;
};

// One field of every kind and type the codec offers.
struct Box {
  std::string id;
  std::optional<std::string> note;
  bool on = false;
  std::uint64_t every = 0;
  std::optional<std::int64_t> at;
  std::optional<Leg> leg;
  std::optional<std::vector<Leg>> legs;
  std::optional<double> mid;
  std::map<std::string, bool> flags;
  crest::Json extra;
  bool operator==(const Box&) const = default;
};

// Positional quirks: an optional field the array must still reach, after a defaulted one.
struct Order {
  std::string side;
  double qty = 0;
  std::string kind;
  std::optional<double> price;
};

}  // namespace

template <>
struct crest::json::Record<Leg> {
  static constexpr std::string_view name = "Leg";
  static inline const auto fields = std::tuple{required("side", &Leg::side), optional("price", &Leg::price)};
};

template <>
struct crest::json::Record<Box> {
  static constexpr std::string_view name = "Box";
  static inline const auto fields = std::tuple{
      required("id", &Box::id),
      optional("note", &Box::note),
      defaulted("on", &Box::on),
      defaulted("every", &Box::every, std::uint64_t{10}),
      optional("at", &Box::at),
      optional("leg", &Box::leg),
      optional("legs", &Box::legs),
      optional("mid", &Box::mid).write_null(),
      defaulted("flags", &Box::flags),
      defaulted("extra", &Box::extra),
  };
};

template <>
struct crest::json::Record<Order> {
  static constexpr std::string_view name = "Order";
  static inline const auto fields = std::tuple{
      required("side", &Order::side),
      required("qty", &Order::qty),
      defaulted("kind", &Order::kind, "market"),
      optional("price", &Order::price).needed_in_array(),
  };
};

namespace crest::json {
namespace {

std::string text_error(std::string_view text) {
  auto r = from_text<Box>(text);
  return r ? "ok" : r.error();
}

std::string value_error(const char* json) {
  auto r = from_value<Box>(Json::parse(json));
  return r ? "ok" : r.error();
}

TEST(CodecText, SyntaxErrorsNameThePlaceReadingStopped) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
      {"{\"id\":\"a\",\n\"on\":tru}", "expected ident at line 2 column 9"},
      {R"({"id":"a",})", "trailing comma at line 1 column 11"},
      {R"({"id":"a" "on":true})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id" "a"})", "expected `:` at line 1 column 7"},
      {R"({id:"a"})", "key must be a string at line 1 column 2"},
      {R"({"id":"a\x"})", "invalid escape at line 1 column 10"},
      {"{\"id\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {R"({"id":"\ud800"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"id":"abc)", "EOF while parsing a string at line 1 column 10"},
      {R"({"id":"a","every":01})", "expected `,` or `}` at line 1 column 20"},
      {R"({"id":"a","mid":1.})", "invalid number at line 1 column 19"},
      {R"({"id":"a","mid":1e999})", "number out of range at line 1 column 21"},
      {R"({"id":"a","mid":-})", "invalid number at line 1 column 18"},
      {R"({"id":"a"} x)", "trailing characters at line 1 column 12"},
      {"{\"id\":\"a\",\"legs\":[{\"side\":\"b\"},]}", "trailing comma at line 1 column 32"},
      {"\xEF\xBB\xBF{\"id\":\"a\"}", "expected value at line 1 column 1"},
      {"{\"id\":\"\xC3\x28\"}", "invalid UTF-8 at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(c.text), c.error) << c.text;
}

TEST(CodecText, DepthLimitIs127Levels) {
  auto nested = [](int levels) {
    std::string s = R"({"id":"a","extra":)";
    for (int i = 1; i < levels; ++i) s += '[';
    for (int i = 1; i < levels; ++i) s += ']';
    return s + "}";
  };
  EXPECT_EQ(text_error(nested(127)), "ok");
  EXPECT_EQ(text_error(nested(128)), "recursion limit exceeded at line 1 column 145");
  // Skipped members count too.
  std::string skipped = R"({"id":"a","zz":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(text_error(skipped), "recursion limit exceeded at line 1 column 142");
}

TEST(CodecText, StringEscapesAndSurrogatePairs) {
  auto r = from_text<Box>(R"({"id":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 é"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80 \xC3\xA9");
}

TEST(CodecText, NumbersAreIntegersOnlyWithoutFractionOrExponent) {
  struct Case {
    const char* member;
    const char* error;
  } cases[] = {
      {R"("every":18446744073709551615)", "ok"},
      {R"("every":18446744073709551616)",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 38"},
      {R"("every":-1)", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {R"("every":5.0)", "invalid type: floating point `5.0`, expected u64 at line 1 column 21"},
      {R"("every":1e2)", "invalid type: floating point `100.0`, expected u64 at line 1 column 21"},
      {R"("at":-9223372036854775808)", "ok"},
      {R"("at":9223372036854775808)",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 34"},
      {R"("at":1.5)", "invalid type: floating point `1.5`, expected i64 at line 1 column 18"},
      {R"("mid":"0.5")", "invalid type: string \"0.5\", expected f64 at line 1 column 21"},
      {R"("mid":1e-400)", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(std::string(R"({"id":"a",)") + c.member + "}"), c.error) << c.member;
  EXPECT_EQ(from_text<Box>(R"({"id":"a","at":-9223372036854775808})")->at, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(from_text<Box>(R"({"id":"a","mid":1e-400})")->mid, 0.0);
}

TEST(CodecRead, ObjectFormKindsAndErrorsFromTextAndValue) {
  struct Case {
    const char* json;
    const char* text_error;  // the value source gives the same without the position
  } cases[] = {
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"Id":"a"})", "missing field `id` at line 1 column 10"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"a","on":null})", "invalid type: null, expected a boolean at line 1 column 19"},
      {R"({"id":"a","every":null})", "invalid type: null, expected u64 at line 1 column 22"},
      {R"({"id":"a","leg":"x"})", "invalid type: string \"x\", expected struct Leg at line 1 column 19"},
      {R"({"id":"a","leg":{}})", "missing field `side` at line 1 column 18"},
      {R"({"id":"a","legs":{}})", "invalid type: map, expected a sequence at line 1 column 18"},
      {R"({"id":"a","legs":[{"side":1}]})", "invalid type: integer `1`, expected a string at line 1 column 27"},
      {R"({"id":"a","flags":[]})", "invalid type: sequence, expected a map at line 1 column 19"},
      {R"({"id":true,"zz":{"deep":[1,2]}})", "invalid type: boolean `true`, expected a string at line 1 column 10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.json), c.text_error) << c.json;
    std::string plain = c.text_error;
    plain.erase(plain.rfind(" at line "));
    EXPECT_EQ(value_error(c.json), plain) << c.json;
  }
}

TEST(CodecRead, DefaultsAbsenceAndUnknownKeys) {
  auto r = from_text<Box>(R"({"zz":{"a":[1,{"b":null}]},"note":null,"id":"a","at":null})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "a");
  EXPECT_FALSE(r->note);
  EXPECT_FALSE(r->on);
  EXPECT_EQ(r->every, 10u);
  EXPECT_FALSE(r->at);
  EXPECT_EQ(to_compact(*r), R"({"id":"a","on":false,"every":10,"mid":null,"flags":{},"extra":null})");
}

TEST(CodecRead, DuplicateKeysFailOnlyInText) {
  EXPECT_EQ(text_error(R"({"id":"a","on":true,"zz":1,"on":false})"), "duplicate field `on` at line 1 column 31");
  // Unknown keys may repeat; a map keeps the last value.
  auto r = from_text<Box>(R"({"id":"a","zz":1,"zz":2,"flags":{"x":true,"x":false}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->flags.at("x"));
  // A parsed value holds a repeated key once, with its last value.
  EXPECT_EQ(from_value<Box>(Json::parse(R"({"id":"a","id":"b"})"))->id, "b");
}

// With repeats refused, a key named twice anywhere is refused: in a kept value, a map, a skipped value,
// among a record's unknown keys.
TEST(CodecRead, RefusedRepeatsAreRefusedAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: read
  } docs[] = {
      {R"({"detected": true, "outcome_matches": false, "outcome_matches": true})",
       "duplicate field `outcome_matches` at line 1 column 62"},
      {R"({"a":{"b":[{"c":1,"c":1}]}})", "duplicate field `c` at line 1 column 21"},
      {R"({"a":{"b":1},"c":{"b":1}})", nullptr},
      {R"([{"x":1},{"x":2}])", nullptr},
  };
  for (const auto& d : docs) {
    auto v = parse(d.text, Repeats::Refused);
    if (d.error) EXPECT_EQ(v.error(), d.error) << d.text;
    else EXPECT_TRUE(v) << d.text;
    EXPECT_TRUE(parse(d.text)) << d.text;  // the default keeps the last value
    EXPECT_EQ(parse_ordered(d.text, Repeats::Refused).has_value(), d.error == nullptr) << d.text;
  }
  Case records[] = {
      {R"({"id":"a","zz":1,"zz":2})", "duplicate field `zz` at line 1 column 21"},
      {R"({"id":"a","zz":{"q":1,"q":2}})", "duplicate field `q` at line 1 column 25"},
      {R"({"id":"a","flags":{"x":true,"x":false}})", "duplicate field `x` at line 1 column 31"},
      {R"({"id":"a","extra":{"k":[{"n":1,"n":2}]}})", "duplicate field `n` at line 1 column 34"},
      {R"({"id":"a","zz":{"q":1},"extra":{"q":2}})", nullptr},
  };
  for (const auto& c : records) {
    auto r = from_text<Box>(c.text, Repeats::Refused);
    if (c.error) EXPECT_EQ(r.error(), c.error) << c.text;
    else EXPECT_TRUE(r) << c.text;
    EXPECT_TRUE(from_text<Box>(c.text)) << c.text;
  }
}

TEST(CodecRead, PositionalForm) {
  struct Case {
    const char* json;
    const char* text;   // reading the text
    const char* value;  // reading the parsed value
  } cases[] = {
      {R"([])", "invalid length 0, expected struct Order with 4 elements at line 1 column 2",
       "invalid length 0, expected struct Order with 4 elements"},
      {R"(["buy"])", "invalid length 1, expected struct Order with 4 elements at line 1 column 7",
       "invalid length 1, expected struct Order with 4 elements"},
      // The defaulted kind may be cut off, but price must still be reached.
      {R"(["buy",1])", "invalid length 3, expected struct Order with 4 elements at line 1 column 9",
       "invalid length 3, expected struct Order with 4 elements"},
      {R"(["buy",1,"limit"])", "invalid length 3, expected struct Order with 4 elements at line 1 column 17",
       "invalid length 3, expected struct Order with 4 elements"},
      {R"(["buy",1,"limit",null])", "ok", "ok"},
      {R"(["buy",1,"limit",2,3])", "trailing characters at line 1 column 20",
       "invalid length 5, expected fewer elements in array"},
      {R"(["buy",1,"limit",2,])", "trailing comma at line 1 column 20", nullptr},
      {R"(["buy",1,null,2])", "invalid type: null, expected a string at line 1 column 13",
       "invalid type: null, expected a string"},
      {R"("buy")", "invalid type: string \"buy\", expected struct Order at line 1 column 5",
       "invalid type: string \"buy\", expected struct Order"},
      {R"(null)", "invalid type: null, expected struct Order at line 1 column 4",
       "invalid type: null, expected struct Order"},
  };
  for (const auto& c : cases) {
    auto t = from_text<Order>(c.json);
    EXPECT_EQ(t ? "ok" : t.error(), c.text) << c.json;
    if (!c.value) continue;
    auto v = from_value<Order>(Json::parse(c.json));
    EXPECT_EQ(v ? "ok" : v.error(), c.value) << c.json;
  }
  auto o = from_value<Order>(Json::parse(R"(["sell",0.5,"limit",30])"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, "limit");
  EXPECT_EQ(o->price, 30.0);
  // Optional fields may be cut off; defaulted ones take their default.
  auto b = from_text<Box>(R"(["a"])");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->every, 10u);
}

TEST(CodecRead, OrderedValuesReadInTheirOwnOrder) {
  // The first failing member in source order is the one reported.
  auto sorted = from_value<Box>(Json::parse(R"({"on":1,"id":2})"));
  auto ordered = from_value<Box>(OJson::parse(R"({"on":1,"id":2})"));
  EXPECT_EQ(sorted.error(), "invalid type: integer `2`, expected a string");
  EXPECT_EQ(ordered.error(), "invalid type: integer `1`, expected a boolean");
}

TEST(CodecWrite, DoubleTexts) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {65000, "65000.0"},  {0.1, "0.1"},      {-0.0, "-0.0"},   {0, "0.0"},        {1.5e-7, "1.5e-7"},
      {1e21, "1e21"},      {1e16, "1e16"},    {1e15, "1000000000000000.0"},        {0.00001, "0.00001"},
      {123.456, "123.456"}, {-2.5, "-2.5"},   {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(double_text(c.v), c.text);
    auto back = parse(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_TRUE(back->is_number_float()) << c.text;
    EXPECT_EQ(back->get<double>(), c.v) << c.text;
  }
  EXPECT_EQ(describe(Json(std::nan(""))), "floating point `NaN`");
}

// Straight from the text: the same bytes as reading the decimal and writing the double, or a refusal.
TEST(CodecWrite, DecimalTextsWriteLikeTheirDouble) {
  auto by_value = [](std::string_view t) {
    std::string out;
    append_double(out, *crest::json::parse_decimal(t));
    return out;
  };
  for (const char* t : {"64000.50", "7", "0", "-0", "-0.000", "5.", "0.00001", "0.0001234", "1000000000000000",
                        "123456789012345", "12345678.9012345", "0.10", "64500", "-2.5", "100.1000", "0.000010"}) {
    std::string out;
    ASSERT_TRUE(append_decimal_as_double(out, t)) << t;
    EXPECT_EQ(out, by_value(t)) << t;
  }
  for (const char* t : {"1e5", "+1", "01", "00.5", ".5", "", "-", "1.2.3", "0.000001", "10000000000000000",
                        "1234567890123456", "0.1234567890123456", "1,5", "x", "1 "}) {
    std::string out = "kept";
    EXPECT_FALSE(append_decimal_as_double(out, t)) << t;
    EXPECT_EQ(out, "kept") << t;
  }
  // Random decimals of every length and place of the point.
  std::uint64_t seed = 42;
  auto next = [&] { return seed = seed * 6364136223846793005ULL + 1442695040888963407ULL, seed >> 33; };
  for (int n = 0; n < 20000; ++n) {
    std::string t = next() % 4 ? "" : "-";
    const auto digits = 1 + next() % 18, point = next() % (digits + 1);
    for (std::uint64_t d = 0; d < digits; ++d) {
      if (d == point && d) t += '.';
      t += static_cast<char>('0' + next() % 10);
    }
    std::string out;
    if (append_decimal_as_double(out, t)) {
      ASSERT_EQ(out, by_value(t)) << t;
    }
  }
}

TEST(CodecWrite, CompactAndPrettyLayouts) {
  Box b;
  b.id = "line\nfeed\ttab\x01/é\"\\";
  b.legs = std::vector<Leg>{{"buy", 1}, {"sell", std::nullopt}};
  b.mid = std::numeric_limits<double>::quiet_NaN();
  b.extra = Json::parse(R"({"k":[1,2.0,{}],"e":[]})");
  EXPECT_EQ(to_compact(b),
            R"({"id":"line\nfeed\ttab\u0001/é\"\\","on":false,"every":0,"legs":[{"side":"buy","price":1.0},)"
            R"({"side":"sell"}],"mid":null,"flags":{},"extra":{"e":[],"k":[1,2.0,{}]}})");
  b.id = "x";
  EXPECT_EQ(to_pretty(b), R"({
  "id": "x",
  "on": false,
  "every": 0,
  "legs": [
    {
      "side": "buy",
      "price": 1.0
    },
    {
      "side": "sell"
    }
  ],
  "mid": null,
  "flags": {},
  "extra": {
    "e": [],
    "k": [
      1,
      2.0,
      {}
    ]
  }
})");
  EXPECT_EQ(to_pretty(std::vector<Leg>{}), "[]");
}

// Long strings are scanned a word at a time: a byte to escape must be found at any offset.
TEST(CodecWrite, EscapesAtEveryOffsetOfLongStrings) {
  auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\n': return "\\n";
      case 0x01: return "\\u0001";
      case 0x1f: return "\\u001f";
      default: return std::string(1, static_cast<char>(c));
    }
  };
  for (unsigned char special : {'"', '\\', '\n', '\x01', '\x1f', '\x7f', ' '}) {
    for (std::size_t at = 0; at < 20; ++at) {
      Box b;
      b.id = std::string(20, 'a') + "\xC3\xA9";  // a non-ASCII tail is copied as it is
      b.id[at] = static_cast<char>(special);
      std::string want = std::string(at, 'a') + escaped(special) + std::string(19 - at, 'a') + "\xC3\xA9";
      const auto text = to_compact(b);
      EXPECT_EQ(text.substr(0, text.find("\",\"on\"") + 1), "{\"id\":\"" + want + "\"") << int(special) << " at " << at;
      EXPECT_EQ(from_text<Box>(text), b);
    }
  }
}

TEST(CodecWrite, RoundTripsEveryFormExactly) {
  Box b;
  b.id = "r\u00e9";
  b.note = "";
  b.on = true;
  b.every = std::numeric_limits<std::uint64_t>::max();
  b.at = std::numeric_limits<std::int64_t>::min();
  b.leg = Leg{"buy", 0.1 + 0.2};
  b.legs = std::vector<Leg>{};
  b.mid = 1e-300;
  b.flags = {{"a", true}};
  b.extra = Json::parse(R"({"n":[null,true,-1,18446744073709551615]})");
  EXPECT_EQ(from_text<Box>(to_compact(b)), b);
  EXPECT_EQ(from_text<Box>(to_pretty(b)), b);
  EXPECT_EQ(from_value<Box>(to_json(b)), b);
  EXPECT_EQ(from_value<Box>(to_ojson(b)), b);
  // A parsed value keeps its own order; the ordered form keeps declaration order.
  EXPECT_EQ(to_ojson(b).begin().key(), "id");
  EXPECT_EQ(to_json(b).begin().key(), "at");
}

TEST(CodecParse, AnyDocument) {
  auto v = parse_ordered(R"({"b":1,"a":[true,null,"x",-2,2.5],"b":3})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(dump_compact(*v), R"({"b":3,"a":[true,null,"x",-2,2.5]})");
  EXPECT_EQ(parse("[1] [2]").error(), "trailing characters at line 1 column 5");
  EXPECT_EQ(parse("{\n  \"a\": [1,\n  2,\n  ]\n}").error(), "trailing comma at line 4 column 3");
}

}  // namespace
}  // namespace crest::json
