#include "bridge/live_rules.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "broker/text_case.h"
#include "json/codec.h"
#include "json/number_text.h"
#include "util/format.h"

namespace crest::bridge {

namespace {

// Pairs seen per list before the remembered ones are let go; the feeds carry a few dozen.
constexpr std::size_t kPairsHeld = 1024;

std::string normalised(std::string_view text) { return broker::unicode_upper(keep_alphanumeric(text)); }

}  // namespace

std::string keep_alphanumeric(std::string_view text) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    const auto start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && u_isalnum(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

LiveRules::LiveRules(watcher::RuleList rules) : list_(std::move(rules)) {
  if (!list_) list_ = std::make_shared<const std::vector<watcher::Rule>>();
  index();
}

LiveRules::LiveRules(const std::vector<watcher::Rule>& rules)
    : list_(std::shared_ptr<const std::vector<watcher::Rule>>(std::shared_ptr<void>(), &rules)) {
  index();
}

void LiveRules::index() {
  // Many rules share an asset text: each distinct text is normalised once.
  std::unordered_map<std::string_view, std::int64_t> by_text;  // -1: normalises to nothing
  std::unordered_map<std::string, std::uint32_t> by_name;
  const auto& rules = *list_;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const auto& r = rules[i];
    if (!r.active || !r.trigger) continue;
    auto [it, added] = by_text.try_emplace(r.trigger->asset, -1);
    if (added) {
      auto name = normalised(r.trigger->asset);
      if (!name.empty()) {
        auto [at, fresh] = by_name.try_emplace(name, static_cast<std::uint32_t>(assets_.size()));
        if (fresh) assets_.push_back({std::move(name), {}});
        it->second = at->second;
      }
    }
    if (it->second >= 0) assets_[static_cast<std::size_t>(it->second)].rules.push_back(static_cast<std::uint32_t>(i));
  }
}

LiveRules::Pieces LiveRules::pieces_for(std::string_view pair) const {
  {
    std::lock_guard lock(mu_);
    if (auto it = by_pair_.find(pair); it != by_pair_.end()) return it->second;
  }
  const auto norm = normalised(pair);
  std::vector<std::uint32_t> matched;
  for (const auto& a : assets_)
    if (norm.find(a.name) != std::string::npos || a.name.find(norm) != std::string::npos)
      matched.insert(matched.end(), a.rules.begin(), a.rules.end());
  std::sort(matched.begin(), matched.end());
  auto pieces = std::make_shared<std::vector<Piece>>();
  pieces->reserve(matched.size());
  for (auto i : matched) {
    const auto& r = (*list_)[i];
    json::Writer head(false, 96);
    head.begin_object();
    head.key("condition");
    head.string(util::format("{} {} {}", r.trigger->asset, r.trigger->condition, json::number_text(r.trigger->value)));
    head.key("delta_to_trigger");
    json::Writer id(false, r.id.size() + 2);
    id.string(r.id);
    pieces->push_back({r.trigger->value, head.take(),
                       util::format(",\"rule_id\":{},\"status\":\"watching\",\"type\":\"rule_update\"}}", id.take())});
  }
  std::lock_guard lock(mu_);
  if (by_pair_.size() >= kPairsHeld) by_pair_.clear();
  return by_pair_.try_emplace(std::string(pair), std::move(pieces)).first->second;
}

std::vector<std::string> LiveRules::updates(std::string_view pair, double last) const {
  const auto pieces = pieces_for(pair);
  std::vector<std::string> out;
  out.reserve(pieces->size());
  for (const auto& p : *pieces) {
    json::Writer delta(false, 24);
    delta.number(p.value - last);  // null when not finite
    const auto d = delta.take();
    std::string m;
    m.reserve(p.head.size() + d.size() + p.tail.size());
    m.append(p.head).append(d).append(p.tail);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace crest::bridge
