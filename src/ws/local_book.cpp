#include "ws/local_book.h"

#include "json/codec.h"
#include "json/number_text.h"
#include "ws/message.h"

namespace crest::ws {

namespace {
// A number of a level: the venue's text when it already reads as append_number writes it.
void append_level_number(std::string& out, double v, std::string_view text) {
  if (text.empty() || !json::append_decimal_as_double(out, text)) append_number(out, v);
}
}  // namespace

void BookSide::put(KeyRef key, double qty, std::string_view price_text, std::string_view qty_text) {
  auto it = index_.find(key);
  if (it == index_.end()) it = index_.emplace(Key{key.price, std::string(key.text)}, Level{}).first;
  it->second.qty = qty;
  auto& j = it->second.json;
  j.clear();
  j += "{\"price\":";
  append_level_number(j, key.price, price_text);
  j += ",\"quantity\":";
  append_level_number(j, qty, qty_text);
  j += '}';
}

void BookSide::set(std::string_view key, double qty, std::string_view qty_text) {
  auto price = json::parse_decimal(key);
  if (!price) {
    unreadable_.insert_or_assign(std::string(key), qty);
    return;
  }
  put(KeyRef{*price, key}, qty, key, qty_text);
}

void BookSide::erase(std::string_view key) {
  auto price = json::parse_decimal(key);
  if (!price) {
    if (auto it = unreadable_.find(std::string(key)); it != unreadable_.end()) unreadable_.erase(it);
    return;
  }
  if (auto it = index_.find(KeyRef{*price, key}); it != index_.end()) index_.erase(it);
}

void BookSide::set(double price, double qty, std::string_view price_text, std::string_view qty_text) {
  put(KeyRef{price, {}}, qty, price_text, qty_text);
}

void BookSide::erase(double price) {
  if (auto it = index_.find(KeyRef{price, {}}); it != index_.end()) index_.erase(it);
}

void BookSide::clear() {
  index_.clear();
  unreadable_.clear();
}

void BookSide::append_top(std::string& out, std::size_t n) const {
  out += '[';
  std::size_t i = 0;
  for (auto it = index_.begin(); it != index_.end() && i < n; ++it, ++i) {
    if (i) out += ',';
    out += it->second.json;
  }
  out += ']';
}

void BookSide::truncate(std::size_t n) {
  if (index_.size() <= n) return;
  auto it = index_.begin();
  std::advance(it, n);
  index_.erase(it, index_.end());
}

std::string book_payload(const LocalBook& book) {
  std::string out;
  out.reserve(64 * 2 * kBookDepth + 24);
  out += "{\"asks\":";
  book.asks.append_top(out, kBookDepth);
  out += ",\"bids\":";
  book.bids.append_top(out, kBookDepth);
  out += '}';
  return out;
}

}  // namespace crest::ws
