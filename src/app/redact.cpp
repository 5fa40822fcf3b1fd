#include "app/redact.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <iostream>
#include <mutex>
#include <set>
#include <vector>

#include "app/credentials.h"
#include "app/text.h"

namespace crest::app {

namespace {

// Shorter values are found only as whole tokens, so that ordinary words are not cut out of texts.
constexpr std::size_t kAnywhereChars = 8;
constexpr std::size_t kMinSecretChars = 4;
constexpr std::string_view kMask = "***";

// The remembered secrets, indexed for one pass over a text.
struct Matcher {
  std::vector<std::string> secrets;                     // longest first
  std::array<std::vector<std::uint32_t>, 256> by_first;  // indices into secrets, longest first
  std::array<bool, 256> may_open{};                     // a secret, or an escape, may start with this byte
  std::bitset<65536> openings;                          // first two bytes a secret may start with
  std::size_t shortest = 0;
};

std::mutex g_mu;
std::set<std::string, std::less<>> g_secrets;
std::shared_ptr<const Matcher> g_matcher;  // null while no secret is known

int hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int hex_at(std::string_view t, std::size_t at, std::size_t digits) {
  if (at + digits > t.size()) return -1;
  int v = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int h = hex(static_cast<unsigned char>(t[at + k]));
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The byte an escape at t[j] stands for, and its length: a run of backslashes (JSON escaping, once or
// nested) before "/", a quotation mark or "uXXXX" below 0x80; or "%XX". -1 for anything else.
int escaped_byte(std::string_view t, std::size_t j, std::size_t& len) {
  const char b = t[j];
  if (b == '%') {
    len = 3;
    return hex_at(t, j + 1, 2);
  }
  if (b != '\\') return -1;
  std::size_t k = j;
  while (k < t.size() && t[k] == '\\') ++k;
  if (k == t.size()) return -1;
  if (t[k] == '/' || t[k] == '"') {
    len = k + 1 - j;
    return static_cast<unsigned char>(t[k]);
  }
  if (t[k] != 'u') return -1;
  const int v = hex_at(t, k + 1, 4);
  if (v < 0 || v >= 0x80) return -1;
  len = k + 5 - j;
  return v;
}

bool is_word(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Whether a letter, digit or "_" stands just before t[i], escapes read as what they stand for.
bool word_before(std::string_view t, std::size_t i) {
  if (i == 0) return false;
  const char c = t[i - 1];
  if (i >= 3 && t[i - 3] == '%' && hex_at(t, i - 2, 2) >= 0) return is_word(hex_at(t, i - 2, 2));
  if (i >= 6 && t[i - 6] == '\\' && t[i - 5] == 'u' && hex_at(t, i - 4, 4) >= 0) return is_word(hex_at(t, i - 4, 4));
  if (i >= 2 && t[i - 2] == '\\' && std::string_view("nrtbf").find(c) != std::string_view::npos) return false;
  return is_word(static_cast<unsigned char>(c));
}

bool word_at(std::string_view t, std::size_t i) {
  if (i >= t.size()) return false;
  std::size_t len = 0;
  if (t[i] == '%' || t[i] == '\\') return is_word(escaped_byte(t, i, len));
  return is_word(static_cast<unsigned char>(t[i]));
}

// Where the secret ends when it starts at t[i], in any mix of its written and escaped forms; npos if not.
std::size_t match(std::string_view t, std::size_t i, std::string_view s) {
  std::size_t j = i;
  for (char c : s) {
    if (j >= t.size()) return std::string_view::npos;
    if (t[j] == c) {
      ++j;
      continue;
    }
    std::size_t len = 0;
    if (escaped_byte(t, j, len) != static_cast<unsigned char>(c)) return std::string_view::npos;
    j += len;
  }
  if (s.size() < kAnywhereChars && (word_before(t, i) || word_at(t, j))) return std::string_view::npos;
  return j;
}

// The end of the longest secret that starts at t[i]; npos if none does.
std::size_t longest_match(const Matcher& m, std::string_view t, std::size_t i) {
  std::size_t best_len = 0, best_end = std::string_view::npos;
  auto try_list = [&](const std::vector<std::uint32_t>& list) {
    for (auto k : list) {
      const auto& s = m.secrets[k];
      if (s.size() <= best_len) return;  // longest first
      if (auto end = match(t, i, s); end != std::string_view::npos) {
        best_len = s.size();
        best_end = end;
        return;
      }
    }
  };
  const auto b = static_cast<unsigned char>(t[i]);
  try_list(m.by_first[b]);
  std::size_t len = 0;
  if (b == '\\' || b == '%')
    if (int v = escaped_byte(t, i, len); v >= 0) try_list(m.by_first[static_cast<unsigned char>(v)]);
  return best_end;
}

std::string redact_with(const Matcher& m, std::string text, bool strings_only) {
  const std::string_view t(text);
  std::string out;
  std::size_t copied = 0;
  std::size_t scanned = 0;  // JSON: how far the string state below is known
  bool in_string = false;
  if (t.size() < m.shortest) return text;
  const std::size_t last = t.size() - m.shortest;  // the last place a secret can start
  const auto* may = m.may_open.data();
  auto at = [&](std::size_t k) { return may[static_cast<unsigned char>(t[k])]; };
  for (std::size_t i = 0; i <= last;) {
    // Eight bytes a test while none can open anything: the common case of a reply without secrets.
    while (i + 8 <= last && !(at(i) | at(i + 1) | at(i + 2) | at(i + 3) | at(i + 4) | at(i + 5) | at(i + 6) | at(i + 7)))
      i += 8;
    while (i < last && !at(i)) ++i;
    const auto b = static_cast<unsigned char>(t[i]);
    if (b != '\\' && b != '%' && !m.openings[b << 8 | static_cast<unsigned char>(t[i + 1])]) {
      ++i;
      continue;
    }
    // An escape is tried from the first backslash of its run only: any later one reads the same byte, and
    // trying each would make a long run cost its square.
    if (b == '\\' && i > 0 && t[i - 1] == '\\') {
      ++i;
      continue;
    }
    const std::size_t end = longest_match(m, t, i);
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    if (strings_only) {
      for (; scanned < i; ++scanned) {
        const char c = t[scanned];
        if (in_string && c == '\\') ++scanned;
        else if (c == '"') in_string = !in_string;
      }
      if (!in_string) {  // a number or a name outside the strings: not outside text
        ++i;
        continue;
      }
    }
    if (out.empty()) out.reserve(t.size());
    out.append(t, copied, i - copied);
    out += kMask;
    copied = i = end;
  }
  if (copied == 0) return text;
  out.append(t, copied);
  return out;
}

void add(std::string_view v) {
  v = trim_unicode(v);
  if (v.size() >= kMinSecretChars) g_secrets.emplace(v);
}

void rebuild() {
  auto m = std::make_shared<Matcher>();
  m->secrets.assign(g_secrets.begin(), g_secrets.end());
  std::stable_sort(m->secrets.begin(), m->secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  m->shortest = m->secrets.empty() ? 0 : m->secrets.back().size();
  for (std::uint32_t k = 0; k < m->secrets.size(); ++k) {
    const auto first = static_cast<unsigned char>(m->secrets[k][0]);
    m->by_first[first].push_back(k);
    m->may_open[first] = true;
    // The second byte as written, or escaped.
    for (unsigned char second : {static_cast<unsigned char>(m->secrets[k][1]), static_cast<unsigned char>('\\'),
                                 static_cast<unsigned char>('%')})
      m->openings.set(first << 8 | second);
  }
  m->may_open['\\'] = m->may_open['%'] = true;
  g_matcher = m->secrets.empty() ? nullptr : std::move(m);
}

std::shared_ptr<const Matcher> matcher() {
  static std::once_flag swept;
  std::call_once(swept, [] {
    for (const auto& name : credential_names())
      if (is_secret_entry(name)) (void)keychain_get(name);  // keychain_get remembers what it reads
  });
  std::lock_guard lock(g_mu);
  return g_matcher;
}

}  // namespace

void remember_secret(std::string_view value) {
  std::lock_guard lock(g_mu);
  const auto before = g_secrets.size();
  add(value);
  if (value.find('\n') != std::string_view::npos) {
    for (std::size_t start = 0; start < value.size();) {
      auto end = std::min(value.find('\n', start), value.size());
      auto line = value.substr(start, end - start);
      if (!line.starts_with("-----")) add(line);  // PEM armour lines are no secret
      start = end + 1;
    }
  }
  if (g_secrets.size() != before) rebuild();
}

bool is_secret_entry(std::string_view name) { return !name.ends_with("_environment"); }

std::string redact_secrets(std::string text) {
  auto m = matcher();
  return m ? redact_with(*m, std::move(text), false) : text;
}

std::string redact_json_text(std::string json_text) {
  auto m = matcher();
  return m ? redact_with(*m, std::move(json_text), true) : json_text;
}

bool is_market_event(std::string_view event) { return event == "market-ws-message"; }

std::string outgoing_event_payload(std::string_view event, std::string payload_json) {
  if (is_market_event(event)) return payload_json;
  return redact_json_text(std::move(payload_json));
}

// Collects what is written until a line break, then sends the whole lines through the redactor, so a
// secret written in pieces is still seen whole.
class StderrRedaction::Buffer final : public std::streambuf {
 public:
  explicit Buffer(std::streambuf* target) : target_(target) {}
  ~Buffer() override {
    std::string rest;
    {
      std::lock_guard lock(mu_);
      rest.swap(pending_);
    }
    send(std::move(rest));
  }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    xsputn(&c, 1);
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::string lines;
    {
      std::lock_guard lock(mu_);
      pending_.append(s, static_cast<std::size_t>(n));
      const auto nl = pending_.rfind('\n');
      if (nl != std::string::npos) {
        lines = pending_.substr(0, nl + 1);
        pending_.erase(0, nl + 1);
      } else if (pending_.size() > kMaxPending) {
        lines.swap(pending_);
      }
    }
    send(std::move(lines));
    return n;
  }
  int sync() override { return 0; }  // lines leave at their line break

 private:
  static constexpr std::size_t kMaxPending = 64 * 1024;
  void send(std::string text) {
    if (text.empty()) return;
    text = redact_secrets(std::move(text));
    std::lock_guard lock(out_mu_);
    target_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    target_->pubsync();
  }
  std::streambuf* target_;
  std::mutex mu_;
  std::mutex out_mu_;
  std::string pending_;
};

StderrRedaction::StderrRedaction(std::streambuf* target)
    : buffer_(std::make_unique<Buffer>(target ? target : std::cerr.rdbuf())), previous_(std::cerr.rdbuf()) {
  std::cerr.rdbuf(buffer_.get());
}

StderrRedaction::~StderrRedaction() { std::cerr.rdbuf(previous_); }

}  // namespace crest::app
