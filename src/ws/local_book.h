#pragma once
// One side of a locally kept order book: price -> quantity above 0, keyed by the venue's price text or by
// the price alone. An ordered index and each level's JSON text are kept in step with every change, so a
// book message costs a walk over its best levels instead of a parse and sort of the whole side.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace crest::ws {

class BookSide {
 public:
  explicit BookSide(bool descending) : index_(Order{descending}) {}

  // qty must be above 0. A key that does not read as a number stays in the side but is never shown.
  // qty_text, when given, is the venue's text of qty, copied into the level when it reads that way.
  void set(std::string_view key, double qty, std::string_view qty_text = {});
  void erase(std::string_view key);
  // Keyed by the price alone (one level per number); the texts as above, price_text that of price.
  void set(double price, double qty, std::string_view price_text = {}, std::string_view qty_text = {});
  void erase(double price);
  void clear();
  std::size_t size() const { return index_.size() + unreadable_.size(); }
  // The best n levels as a JSON array of {"price","quantity"}, best first (ties in key order).
  void append_top(std::string& out, std::size_t n) const;
  // Keeps only the best n levels.
  void truncate(std::size_t n);

 private:
  struct Key {
    double price;
    std::string text;
  };
  struct KeyRef {
    double price;
    std::string_view text;
  };
  struct Order {
    bool descending;
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      if (a.price != b.price) return descending ? a.price > b.price : a.price < b.price;
      return std::string_view(a.text) < std::string_view(b.text);
    }
  };
  struct Level {
    double qty;
    std::string json;  // {"price":..,"quantity":..}
  };
  void put(KeyRef key, double qty, std::string_view price_text, std::string_view qty_text);
  std::map<Key, Level, Order> index_;
  std::unordered_map<std::string, double> unreadable_;
};

struct LocalBook {
  BookSide bids{true};
  BookSide asks{false};
};

inline constexpr std::size_t kBookDepth = 25;

// {"asks":[best 25 asks],"bids":[best 25 bids]}
std::string book_payload(const LocalBook& book);

}  // namespace crest::ws
