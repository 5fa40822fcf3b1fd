#include "bridge/feed.h"

#include <chrono>
#include <iostream>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/settings.h"
#include "bridge/counters.h"
#include "market/state.h"
#include "trading/frame.h"
#include "util/format.h"
#include "ws/message.h"
#include "ws/mod.h"

namespace crest::bridge {

std::vector<std::string> feed_pairs(broker::Platform venue) {
  std::vector<std::string> out;
  for (auto a : kFeedAssets)
    if (auto s = broker::venue_usd_symbol(a, venue)) out.push_back(std::move(*s));
  return out;
}

boost::asio::awaitable<void> BridgeFeed::pass() {
  const auto settings = app::load_settings(app_);
  const bool wanted = settings.mobile_enabled && live_client_count() != 0;
  for (auto venue : broker::enabled_platforms(settings)) {
    if (venue == broker::Platform::SfoxStaging || venue == broker::Platform::Kalshi) continue;
    auto pairs = feed_pairs(venue);
    if (pairs.empty()) continue;
    if (auto feed = ws::feed_for_venue(venue)) {
      if (wanted && !previously_wanted_) feed->subscribe(app_, pairs);
      else if (!wanted && previously_wanted_) feed->unsubscribe(app_, pairs);
      continue;
    }
    if (!wanted) continue;
    auto adapter = trading::adapter_for_platform(app_, venue);
    if (!adapter) continue;
    const std::string name(broker::platform_name(venue));
    std::uint32_t ok = 0;
    std::optional<std::string> first_error;
    for (const auto& pair : pairs) {
      auto t = co_await (*adapter)->fetch_ticker(pair);
      if (!t) {
        if (!first_error) first_error = t.error();
        continue;
      }
      ++ok;
      std::string payload = "{\"bid\":";
      ws::append_number(payload, t->bid);
      payload += ",\"ask\":";
      ws::append_number(payload, t->ask);
      payload += ",\"last\":";
      ws::append_number(payload, t->last);
      payload += '}';
      market::publish_market_message(market::MarketWsMessage{name, "ticker", pair, std::move(payload)});
    }
    if (first_error)
      std::cerr << util::format("[feed] {}: {} tickers published, some failed, e.g. {}\n", name, ok, *first_error)
                << std::flush;
  }
  previously_wanted_ = wanted;
}

boost::asio::awaitable<void> run_bridge_feed(app::AppHandle app) {
  BridgeFeed feed(app);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(15));
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_await feed.pass();
  }
}

}  // namespace crest::bridge
