#include "app/redact.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "app/credentials.h"
#include "app/text.h"

namespace crest::app {

namespace {

// Shorter values would redact ordinary words out of texts.
constexpr std::size_t kMinSecretChars = 8;

std::mutex g_mu;
std::set<std::string, std::less<>> g_secrets;

void add(std::string_view v) {
  v = trim_unicode(v);
  if (v.size() >= kMinSecretChars) g_secrets.emplace(v);
}

}  // namespace

void remember_secret(std::string_view value) {
  std::lock_guard lock(g_mu);
  add(value);
  if (value.find('\n') == std::string_view::npos) return;
  for (std::size_t start = 0; start < value.size();) {
    auto end = std::min(value.find('\n', start), value.size());
    auto line = value.substr(start, end - start);
    if (!line.starts_with("-----")) add(line);  // PEM armour lines are no secret
    start = end + 1;
  }
}

bool is_secret_entry(std::string_view name) { return !name.ends_with("_environment"); }

std::string redact_secrets(std::string text) {
  static std::once_flag swept;
  std::call_once(swept, [] {
    for (const auto& name : credential_names())
      if (is_secret_entry(name)) (void)keychain_get(name);  // keychain_get remembers what it reads
  });
  std::lock_guard lock(g_mu);
  // Longest first, so a secret that contains another is replaced whole.
  std::vector<const std::string*> order;
  order.reserve(g_secrets.size());
  for (const auto& s : g_secrets) order.push_back(&s);
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
  for (const auto* s : order)
    for (auto pos = text.find(*s); pos != std::string::npos; pos = text.find(*s, pos + 3)) text.replace(pos, s->size(), "***");
  return text;
}

}  // namespace crest::app
