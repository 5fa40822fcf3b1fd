#pragma once
// Every wait of the feeds (between connections, keep-alives, the idle limit, the key wait) goes through
// here, so tests can shrink the periods and see which ones were asked for.
#include <chrono>
#include <memory>
#include <string_view>

namespace crest::ws {

class FeedTime {
 public:
  virtual ~FeedTime() = default;
  // How long to really wait for a nominal period; `why` names the wait ("reconnect", "keepalive", ...).
  virtual std::chrono::milliseconds real(std::chrono::milliseconds nominal, std::string_view why) const = 0;
};

// The real length of a nominal wait under the installed FeedTime.
std::chrono::milliseconds feed_wait(std::chrono::milliseconds nominal, std::string_view why);
// nullptr restores real time.
void set_feed_time(std::shared_ptr<const FeedTime> t);

}  // namespace crest::ws
