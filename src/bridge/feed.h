#pragma once
// While a device follows the live stream, keeps the main pairs subscribed at the streaming venues and
// polls their tickers at the others, so that the quote cache and the broadcast carry them.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "broker/platform.h"

namespace crest::bridge {

inline constexpr std::array<std::string_view, 6> kFeedAssets = {"BTC", "ETH", "SOL", "XRP", "DOGE", "ADA"};

// The venue's dollar symbols of the feed assets, in asset order.
std::vector<std::string> feed_pairs(broker::Platform venue);

class BridgeFeed {
 public:
  explicit BridgeFeed(app::AppHandle app) : app_(std::move(app)) {}
  // One pass: subscribe or unsubscribe at changes of "wanted", poll while wanted.
  boost::asio::awaitable<void> pass();

 private:
  app::AppHandle app_;
  bool previously_wanted_ = false;
};

// Every 15 seconds, forever.
boost::asio::awaitable<void> run_bridge_feed(app::AppHandle app);

}  // namespace crest::bridge
