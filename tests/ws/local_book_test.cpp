#include "ws/local_book.h"

#include <algorithm>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "json/number_text.h"
#include "ws/message.h"

using namespace crest;

namespace {

// The plain model: a map of price text to quantity, read, sorted (stably, in text order) and cut afresh.
std::string reference_top(const std::map<std::string, double>& side, bool descending, std::size_t n) {
  std::vector<std::pair<double, double>> levels;
  for (const auto& [text, qty] : side)
    if (auto p = json::parse_decimal(text)) levels.emplace_back(*p, qty);
  std::stable_sort(levels.begin(), levels.end(),
                   [&](const auto& a, const auto& b) { return descending ? a.first > b.first : a.first < b.first; });
  std::string out = "[";
  for (std::size_t i = 0; i < levels.size() && i < n; ++i) {
    if (i) out += ',';
    ws::append_level(out, levels[i].first, levels[i].second);
  }
  return out + "]";
}

TEST(BookSide, MatchesThePlainModelOnRandomUpdates) {
  std::mt19937 rng(12345);
  // Equal numbers in several spellings, and texts that are no number at all.
  const std::vector<std::string> prices = {"100.1", "100.10", "100.1000", "99", "99.0", "101", "1e2", "98.5",
                                           "97.25", "x", "", "103", "102.75", "96", "0.5", "105"};
  for (bool descending : {true, false}) {
    ws::BookSide side(descending);
    std::map<std::string, double> model;
    for (int step = 0; step < 5000; ++step) {
      const auto& p = prices[rng() % prices.size()];
      double qty = (rng() % 4 == 0) ? 0 : (rng() % 1000) / 10.0;
      if (qty > 0) {
        side.set(p, qty);
        model[p] = qty;
      } else {
        side.erase(p);
        model.erase(p);
      }
      std::size_t n = 1 + rng() % 8;
      std::string got;
      side.append_top(got, n);
      ASSERT_EQ(got, reference_top(model, descending, n)) << "step " << step;
      ASSERT_EQ(side.size(), model.size());
    }
  }
}

TEST(BookSide, TruncateKeepsTheBest) {
  ws::BookSide bids(true);
  for (int p = 1; p <= 30; ++p) bids.set(std::to_string(p), 1);
  bids.truncate(25);
  EXPECT_EQ(bids.size(), 25u);
  std::string top;
  bids.append_top(top, 1);
  EXPECT_EQ(top, R"([{"price":30.0,"quantity":1.0}])");
  bids.erase("6");
  bids.erase("5");  // already cut
  EXPECT_EQ(bids.size(), 24u);
}

}  // namespace
