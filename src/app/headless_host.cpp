#include "app/headless_host.h"

#include "app/redact.h"

namespace crest::app {

HeadlessHost::HeadlessHost(std::filesystem::path data_dir, unsigned threads, net::Endpoints endpoints)
    : dir_(std::move(data_dir)), endpoints_(std::move(endpoints)), runtime_(threads) {}

Result<std::filesystem::path> HeadlessHost::data_dir() const {
  if (dir_.empty()) return fail("unknown path");
  return dir_;
}

Status HeadlessHost::emit(std::string_view event, std::string payload_json) {
  payload_json = outgoing_event_payload(event, std::move(payload_json));
  std::function<void(const Event&)> listener;
  Event ev{std::string(event), std::move(payload_json)};
  {
    std::lock_guard lock(mu_);
    if (!emit_error_.empty()) return fail(emit_error_);
    events_.push_back(ev);
    listener = listener_;
  }
  cv_.notify_all();
  if (listener) listener(ev);
  return {};
}

std::vector<HeadlessHost::Event> HeadlessHost::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

void HeadlessHost::clear_events() {
  std::lock_guard lock(mu_);
  events_.clear();
}

void HeadlessHost::on_event(std::function<void(const Event&)> f) {
  std::lock_guard lock(mu_);
  listener_ = std::move(f);
}

void HeadlessHost::fail_emit(std::string text) {
  std::lock_guard lock(mu_);
  emit_error_ = std::move(text);
}

bool HeadlessHost::wait_events(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
}

}  // namespace crest::app
