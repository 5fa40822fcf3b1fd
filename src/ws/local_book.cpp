#include "ws/local_book.h"

#include "json/number_text.h"
#include "ws/message.h"

namespace crest::ws {

void BookSide::set(std::string_view key, double qty) {
  auto price = json::parse_decimal(key);
  if (!price) {
    unreadable_.insert_or_assign(std::string(key), qty);
    return;
  }
  KeyRef ref{*price, key};
  auto it = index_.find(ref);
  if (it == index_.end()) it = index_.emplace(Key{*price, std::string(key)}, Level{}).first;
  it->second.qty = qty;
  it->second.json.clear();
  append_level(it->second.json, *price, qty);
}

void BookSide::erase(std::string_view key) {
  auto price = json::parse_decimal(key);
  if (!price) {
    if (auto it = unreadable_.find(std::string(key)); it != unreadable_.end()) unreadable_.erase(it);
    return;
  }
  if (auto it = index_.find(KeyRef{*price, key}); it != index_.end()) index_.erase(it);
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
