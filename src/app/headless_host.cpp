#include "app/headless_host.h"

#include <algorithm>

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
    if (events_.size() > kRecordLimit) events_.pop_front();
    ++emitted_;
    ++since_clear_;
    listener = listener_;
  }
  cv_.notify_all();
  if (listener) listener(ev);
  return {};
}

std::vector<HeadlessHost::Event> HeadlessHost::events() const {
  std::lock_guard lock(mu_);
  return {events_.begin(), events_.end()};
}

std::size_t HeadlessHost::mark() const {
  std::lock_guard lock(mu_);
  return emitted_;
}

std::vector<HeadlessHost::Event> HeadlessHost::events_since(std::size_t mark) const {
  std::lock_guard lock(mu_);
  const std::size_t newer = emitted_ > mark ? emitted_ - mark : 0;
  const std::size_t take = std::min(newer, events_.size());
  return {events_.end() - static_cast<std::ptrdiff_t>(take), events_.end()};
}

void HeadlessHost::clear_events() {
  std::lock_guard lock(mu_);
  events_.clear();
  since_clear_ = 0;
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
  return cv_.wait_for(lock, timeout, [&] { return since_clear_ >= n; });
}

}  // namespace crest::app
