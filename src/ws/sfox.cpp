#include "ws/sfox.h"

#include <map>
#include <mutex>

#include "app/credentials.h"
#include "broker/text_case.h"
#include "json/codec.h"
#include "util/format.h"
#include "ws/frame_read.h"
#include "ws/message.h"

namespace crest::ws {

namespace {

bool is_production(std::string_view environment) { return environment == "production"; }

// The message with the key: built only for a verified TLS connection, and never logged or shown.
std::string auth_message(const std::string& key) {
  std::string out = "{\"apiKey\":";
  json::append_quoted(out, key);
  out += ",\"type\":\"authenticate\"}";
  return out;
}

std::string feeds_message(std::string_view type, const std::vector<std::string>& feeds) {
  std::string out = "{\"feeds\":";
  append_strings(out, feeds);
  out += ",\"type\":";
  json::append_quoted(out, type);
  out += '}';
  return out;
}

// A level is an array of at least two values, each a JSON number or a numeric string.
simdjson::error_code levels(od::value& side, std::string& out) {
  return read::append_levels(side, out, read::LevelNumbers::TextsOrNumbers);
}

class SfoxSession final : public FeedSession {
 public:
  SfoxSession(std::string platform, std::string key) : platform_(std::move(platform)), key_(std::move(key)) {}

  Status opening(bool encrypted, Outbox& out) override {
    if (!encrypted) return fail("the sFOX key is sent only over a verified TLS (wss) connection");
    out.push_back({Outgoing::Kind::Text, auth_message(key_)});
    key_.clear();
    return {};
  }
  void subscribe(const std::vector<std::string>& keys, bool, Outbox& out) override {
    out.push_back({Outgoing::Kind::Text, feeds_message("subscribe", keys)});
  }
  void unsubscribe(const std::vector<std::string>& keys, Outbox& out) override {
    out.push_back({Outgoing::Kind::Text, feeds_message("unsubscribe", keys)});
  }
  void on_text(app::Host& app, std::string& text, Outbox&) override { handle_sfox_message(app, platform_, text); }

 private:
  std::string platform_;
  std::string key_;
};

FeedVenue make_venue(const std::string& environment) {
  bool prod = is_production(environment);
  std::string platform(broker::platform_name(prod ? broker::Platform::SfoxProd : broker::Platform::SfoxStaging));
  std::string entry = platform;  // the credential entry is named like the venue
  FeedVenue v{platform,
              platform + ".ws",
              std::string(prod ? kSfoxProdUrl : kSfoxStagingUrl),
              std::nullopt,
              std::chrono::milliseconds::zero(),
              [platform, entry]() -> std::expected<std::unique_ptr<FeedSession>, NotReady> {
                // Read afresh before every connection; a store error reads like a missing key.
                auto key = app::keychain_get(entry);
                if (!key || !*key || (*key)->empty())
                  return std::unexpected(
                      NotReady{"no-key", util::format("no SFox key for {}", entry), std::chrono::seconds(10)});
                return sfox_session(platform, std::move(**key));
              },
              std::chrono::seconds(30)};
  return v;
}

struct Registries {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<FeedRegistry>, std::less<>> by_env;
};

Registries& registries() {
  static auto* const r = new Registries;  // never destroyed, like every feed registry
  return *r;
}

}  // namespace

FeedRegistry& sfox_registry(const std::string& environment) {
  auto& r = registries();
  std::lock_guard lock(r.mu);
  auto it = r.by_env.find(environment);
  if (it != r.by_env.end()) return *it->second;
  return *r.by_env.emplace(environment, make_feed_registry(make_venue(environment))).first->second;
}

std::unique_ptr<MarketFeed> sfox_feed(std::string environment) {
  auto venue = is_production(environment) ? broker::Platform::SfoxProd : broker::Platform::SfoxStaging;
  return std::make_unique<RegistryFeed>(venue, sfox_registry(environment), sfox_channels);
}

std::unique_ptr<FeedSession> sfox_session(std::string platform, std::string api_key) {
  return std::make_unique<SfoxSession>(std::move(platform), std::move(api_key));
}

std::vector<std::string> sfox_channels(const std::vector<std::string>& pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size() * 2);
  for (const auto& p : pairs) {
    auto q = broker::unicode_lower(p);
    out.push_back("ticker.sfox." + q);
    out.push_back("orderbook.sfox." + q);
  }
  return out;
}

void handle_sfox_message(app::Host& app, std::string_view platform, std::string& text) {
  read::Frame frame;
  if (!frame.open(text)) return;
  auto& doc = frame.doc;
  std::optional<std::string> recipient, type, message;
  auto err = read::each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "recipient") recipient = read::string_value(v);
    else if (key == "type") type = read::string_value(v);
    else if (key == "message") message = read::string_value(v);
    return simdjson::SUCCESS;
  });
  if (err || !frame.whole()) return;
  if (!recipient) {
    if (type) emit_status(app, platform, *type, std::move(message));
    return;
  }
  auto dot = recipient->find('.');
  std::string channel = recipient->substr(0, dot);
  std::string pair = recipient->substr(recipient->rfind('.') + 1);
  bool book = channel == "orderbook";
  MarketWsMessage m{std::string(platform), channel, std::move(pair), "null"};
  std::string asks = "[]", bids = "[]";
  doc.rewind();
  err = read::each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key != "payload") return simdjson::SUCCESS;
    if (!book) return read::sorted_raw(v, m.payload);
    return read::each_field(v, [&](std::string_view k, od::value& side) -> simdjson::error_code {
      if (k == "bids") return bids.clear(), levels(side, bids);
      if (k == "asks") return asks.clear(), levels(side, asks);
      return simdjson::SUCCESS;
    });
  });
  if (err) return;
  if (book) m.payload = sides_payload(asks, bids);
  deliver_redacted(app, std::move(m));
}

}  // namespace crest::ws
