#pragma once
// The market feed interface and the factory that picks a venue's feed.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/host.h"
#include "broker/platform.h"
#include "ws/registry.h"

namespace crest::ws {

// A small handle: every lasting state lives in the feed's process-wide registry.
class MarketFeed {
 public:
  virtual ~MarketFeed() = default;
  virtual broker::Platform venue_id() const = 0;
  // Neither waits on the network nor fails.
  virtual void subscribe(const app::AppHandle& app, std::vector<std::string> pairs) = 0;
  virtual void unsubscribe(const app::AppHandle& app, std::vector<std::string> pairs) = 0;
};

// None for the venues without a streaming feed.
std::unique_ptr<MarketFeed> feed_for_venue(broker::Platform venue);

// A feed whose pairs become registry keys through `keys`.
class RegistryFeed final : public MarketFeed {
 public:
  using Keys = std::function<std::vector<std::string>(const std::vector<std::string>& pairs)>;
  RegistryFeed(broker::Platform venue, FeedRegistry& registry, Keys keys)
      : venue_(venue), registry_(registry), keys_(std::move(keys)) {}
  broker::Platform venue_id() const override { return venue_; }
  void subscribe(const app::AppHandle& app, std::vector<std::string> pairs) override;
  void unsubscribe(const app::AppHandle& app, std::vector<std::string> pairs) override;

 private:
  broker::Platform venue_;
  FeedRegistry& registry_;
  Keys keys_;
};

// Each pair upper-cased (full Unicode mapping), the key of the OKX, Kraken and Coinbase feeds.
std::vector<std::string> upper_keys(const std::vector<std::string>& pairs);

// Tests: every feed's registry reset (running tasks close their connections and end).
void reset_feed_registries();

}  // namespace crest::ws
