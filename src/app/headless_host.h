#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/host.h"
#include "app/runtime.h"

namespace crest::app {

// A host without a window: a data folder, a runtime, and events kept in order (for tests, the harness, benchmarks).
class HeadlessHost final : public Host {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
  };

  explicit HeadlessHost(std::filesystem::path data_dir, unsigned threads = 2, net::Endpoints endpoints = {});

  Result<std::filesystem::path> data_dir() const override;
  Status emit(std::string_view event, std::string payload_json) override;
  boost::asio::any_io_executor executor() override { return runtime_.executor(); }
  const net::Endpoints& endpoints() const override { return endpoints_; }

  // The record keeps the newest kRecordLimit events, so a long run holds no more than that.
  static constexpr std::size_t kRecordLimit = 10'000;

  std::vector<Event> events() const;
  // A position in the stream of events; events_since gives those emitted after it that are still kept.
  std::size_t mark() const;
  std::vector<Event> events_since(std::size_t mark) const;
  void clear_events();
  // Called for every event as it is emitted (the harness prints them).
  void on_event(std::function<void(const Event&)> f);
  // Makes emit fail with this text (empty: succeed again).
  void fail_emit(std::string text);
  // Waits until at least n events were emitted (since the last clear) or the timeout passes.
  bool wait_events(std::size_t n, std::chrono::milliseconds timeout);

  Runtime& runtime() { return runtime_; }

 private:
  std::filesystem::path dir_;
  net::Endpoints endpoints_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;
  std::size_t emitted_ = 0;     // every event so far; events_.back() is number emitted_
  std::size_t since_clear_ = 0;
  std::function<void(const Event&)> listener_;
  std::string emit_error_;
  Runtime runtime_;
};

}  // namespace crest::app
