#pragma once
// Pauses through one injectable sleeper (tests never wait for real periods), and tasks that start at
// once and are joined later, in the caller's order.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace crest::portfolio {

using Sleeper = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

// The trading frame's pause, or the sleeper that tests installed.
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds d);
// Empty: real timers again.
void set_sleeper(Sleeper s);

// A task started on `ex` now; join() gives its value, or none when it ended with an exception. The task may
// finish on another thread of the runtime than the one that joins, so the channel is the locked kind.
template <class T>
class Joinable {
  using Chan = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;

 public:
  Joinable(boost::asio::any_io_executor ex, boost::asio::awaitable<T> task) : ch_(std::make_shared<Chan>(ex, 1)) {
    boost::asio::co_spawn(ex, std::move(task), [ch = ch_](std::exception_ptr e, T v) {
      std::optional<T> out;
      if (!e) out = std::move(v);
      ch->try_send(boost::system::error_code{}, std::move(out));
    });
  }
  boost::asio::awaitable<std::optional<T>> join() {
    auto [ec, v] = co_await ch_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::move(v);
  }

 private:
  std::shared_ptr<Chan> ch_;
};

}  // namespace crest::portfolio
