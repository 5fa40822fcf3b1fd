#include "json/fast_text.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/peak_memory.h"

namespace {

struct Part {
  std::string side;
  std::optional<double> price;
};

// One field of every kind and type the fast path reads, and a value it leaves to the strict reader.
struct Lot {
  std::string id;
  std::optional<std::string> note;
  bool on = false;
  std::uint64_t every = 0;
  std::optional<std::int64_t> at;
  std::optional<std::uint8_t> small;
  double qty = 0;
  std::optional<Part> part;
  std::vector<Part> parts;
  std::array<double, 2> pair{};
  std::map<std::string, bool> flags;
  std::optional<crest::Json> extra;
};

// A record far larger than any text that could stand for it.
struct Wide {
  std::array<double, 65536> cells{};
};

}  // namespace

template <>
struct crest::json::Record<Part> {
  static constexpr std::string_view name = "Part";
  static inline const auto fields = std::tuple{required("side", &Part::side), optional("price", &Part::price)};
};

template <>
struct crest::json::Record<Lot> {
  static constexpr std::string_view name = "Lot";
  static inline const auto fields = std::tuple{
      required("id", &Lot::id),
      optional("note", &Lot::note),
      defaulted("on", &Lot::on),
      defaulted("every", &Lot::every, std::uint64_t{10}),
      optional("at", &Lot::at),
      optional("small", &Lot::small),
      defaulted("qty", &Lot::qty),
      optional("part", &Lot::part),
      defaulted("parts", &Lot::parts),
      defaulted("pair", &Lot::pair),
      defaulted("flags", &Lot::flags),
      optional("extra", &Lot::extra),
  };
};

template <>
struct crest::json::Record<Wide> {
  static constexpr std::string_view name = "Wide";
  static inline const auto fields = std::tuple{defaulted("cells", &Wide::cells)};
};

namespace crest::json {
namespace {

std::string outcome(const Result<std::vector<Lot>>& r) { return r ? "ok " + to_compact(*r) : r.error(); }

// The fast path never reads a text otherwise than the strict reader: what it accepts reads to the same
// bytes, and whatever it refuses gets the strict reader's value or error.
TEST(FastText, AgreesWithTheStrictReader) {
  enum Path { Fast, Strict };  // which reader gives the answer
  struct Case {
    std::string text;
    Path path;
  } cases[] = {
      {"[]", Fast},
      {" \n[\n  {\n    \"id\": \"a\",\n\t\"on\": true\r\n  }\n]\n", Fast},
      {R"([{"id":"a","note":null,"on":false,"every":18446744073709551615,"at":-9223372036854775808,"small":255,)"
       R"("qty":0.30000000000000004,"part":{"side":"b","price":null},"parts":[{"side":"s","price":65000.25}],)"
       R"("pair":[1,2.5],"flags":{"x":true,"y":false,"x":false}}])",
       Fast},
      {R"([{"id":"a"},{"id":"b","part":null,"parts":[]}])", Fast},
      {R"([{"id":"\"\\\/\b\f\n\r\t é"}])", Fast},
      // Numbers: whole numbers are integers first, so "-0" is 0; underflow is 0; every form rounds alike.
      {R"([{"id":"a","qty":-0}])", Fast},
      {R"([{"id":"a","qty":-0.0}])", Fast},
      {R"([{"id":"a","qty":1e-400}])", Fast},
      {R"([{"id":"a","qty":-1.5E+3}])", Fast},
      {R"([{"id":"a","qty":1.7976931348623157e308}])", Fast},
      {R"([{"id":"a","qty":9007199254740993}])", Fast},
      {R"([{"id":"a","qty":18446744073709551615}])", Fast},
      {R"([{"id":"a","qty":123456789012345678901234567890}])", Strict},
      {R"([{"id":"a","qty":-9223372036854775809}])", Strict},
      {R"([{"id":"a","qty":0.1000000000000000055511151231257827}])", Fast},
      // Left to the strict reader although it reads them.
      {R"([{"id":"\u00e9\ud83d\ude00"}])", Strict},
      {R"([{"id":"a","zz":{"deep":[1,2]}}])", Strict},
      {R"([{"\u0069d":"a"}])", Strict},
      {R"([{"id":"a","extra":{"k":[1]}}])", Strict},
      {R"([{"id":"a","extra":null}])", Fast},
      {R"([["a"]])", Strict},
      // Faults of the text.
      {"", Strict},
      {"  ", Strict},
      {"\xEF\xBB\xBF[]", Strict},
      {"[] x", Strict},
      {"[][]", Strict},
      {"[", Strict},
      {R"([{"id":"a"},])", Strict},
      {R"([{"id":"a",}])", Strict},
      {R"([{"id":"a" "on":true}])", Strict},
      {R"([{"id" "a"}])", Strict},
      {R"([{id:"a"}])", Strict},
      {R"([{"id":"a\x"}])", Strict},
      {"[{\"id\":\"a\tb\"}]", Strict},
      {R"([{"id":"\ud800"}])", Strict},
      {R"([{"id":"\udc00"}])", Strict},
      {R"([{"id":"abc)", Strict},
      {R"([{"id":"a","every":01}])", Strict},
      {R"([{"id":"a","qty":1.}])", Strict},
      {R"([{"id":"a","qty":.5}])", Strict},
      {R"([{"id":"a","qty":1e999}])", Strict},
      {R"([{"id":"a","qty":-}])", Strict},
      {R"([{"id":"a","on":tru}])", Strict},
      {R"([{"id":"a","on":nul}])", Strict},
      {R"([{"id":"a","note":nullx}])", Strict},
      {"[{\"id\":\"\xC3\x28\"}]", Strict},
      {std::string("[{\"id\":\"a\"}]\0", 13), Strict},
      // Faults of the form.
      {"null", Strict},
      {R"({"id":"a"})", Strict},
      {R"([{}])", Strict},
      {R"([{"id":null}])", Strict},
      {R"([{"id":5}])", Strict},
      {R"([{"id":"a","on":true,"on":false}])", Strict},
      {R"([{"id":"a","every":-1}])", Strict},
      {R"([{"id":"a","every":5.0}])", Strict},
      {R"([{"id":"a","every":1e2}])", Strict},
      {R"([{"id":"a","every":18446744073709551616}])", Strict},
      {R"([{"id":"a","at":9223372036854775808}])", Strict},
      {R"([{"id":"a","small":256}])", Strict},
      {R"([{"id":"a","qty":"0.5"}])", Strict},
      {R"([{"id":"a","pair":[1]}])", Strict},
      {R"([{"id":"a","pair":[1,2,3]}])", Strict},
      {R"([{"id":"a","part":{}}])", Strict},
      {R"([{"id":"a","parts":{}}])", Strict},
      {R"([{"id":"a","flags":{"x":1}}])", Strict},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto strict = from_text<std::vector<Lot>>(c.text);
    const auto fast = fast_read<std::vector<Lot>>(c.text);
    EXPECT_EQ(fast.has_value(), c.path == Fast);
    if (fast) EXPECT_EQ("ok " + to_compact(*fast), outcome(strict));
    EXPECT_EQ(outcome(read_text<std::vector<Lot>>(c.text)), outcome(strict));
  }
}

// A list is given room by the elements read, not by the count the text claims: a million claimed records
// of half a megabyte each that are no records at all cost nothing, and a long list still reads whole.
TEST(FastText, ListsGrowByWhatWasRead) {
  std::string zeros = "[0";
  for (int i = 1; i < 1'000'000; ++i) zeros += ",0";
  zeros += "]";
  EXPECT_FALSE(fast_read<std::vector<Wide>>(zeros));
  EXPECT_EQ(read_text<std::vector<Wide>>(zeros).error(), "invalid type: integer `0`, expected struct Wide at line 1 column 2");
  std::string empties = "[{}";
  for (int i = 1; i < 20; ++i) empties += ",{}";
  empties += "]";
  EXPECT_EQ(fast_read<std::vector<Wide>>(empties)->size(), 20u);

  std::string many = "[";
  for (int i = 0; i < 5000; ++i) many += util::format(R"({}{{"id":"{}","parts":[{{"side":"b"}}]}})", i ? "," : "", i);
  many += "]";
  auto fast = fast_read<std::vector<Lot>>(many);
  ASSERT_TRUE(fast);
  ASSERT_EQ(fast->size(), 5000u);
  EXPECT_EQ(to_compact(*fast), to_compact(*from_text<std::vector<Lot>>(many)));
}

// A thread that read a large text keeps nothing of it once the read is done; the buffers for small texts
// stay as they are.
TEST(FastText, AThreadKeepsNoBuffersForALargeTextItRead) {
  std::string large = "[";
  for (int i = 0; i < 400'000; ++i) large += util::format(R"({}{{"id":"{}"}})", i ? "," : "", i);
  large += "]";
  std::thread([&] {
    const std::size_t before = test::heap_in_use();
    ASSERT_EQ(fast_read<std::vector<Lot>>(large)->size(), 400'000u);
    const std::size_t kept = test::heap_in_use() - before;
    EXPECT_LT(kept, std::size_t{1} << 20) << kept / 1024 << " KiB kept after reading " << large.size() / 1024 << " KiB";
  }).join();
}

}  // namespace
}  // namespace crest::json
