#pragma once
#include <condition_variable>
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

  std::vector<Event> events() const;
  void clear_events();
  // Called for every event as it is emitted (the harness prints them).
  void on_event(std::function<void(const Event&)> f);
  // Makes emit fail with this text (empty: succeed again).
  void fail_emit(std::string text);
  // Waits until at least n events were emitted or the timeout passes.
  bool wait_events(std::size_t n, std::chrono::milliseconds timeout);

  Runtime& runtime() { return runtime_; }

 private:
  std::filesystem::path dir_;
  net::Endpoints endpoints_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::function<void(const Event&)> listener_;
  std::string emit_error_;
  Runtime runtime_;
};

}  // namespace crest::app
