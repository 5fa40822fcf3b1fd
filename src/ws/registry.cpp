#include "ws/registry.h"

#include <limits>

namespace crest::ws {

bool CommandQueue::post(FeedCommand command) {
  {
    std::lock_guard lock(mu_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(command));
  }
  wake();
  return true;
}

std::optional<FeedCommand> CommandQueue::take() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return std::nullopt;
  auto c = std::move(queue_.front());
  queue_.pop_front();
  return c;
}

bool CommandQueue::closed() const {
  std::lock_guard lock(mu_);
  return senders_ == 0;
}

void CommandQueue::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
}

void CommandQueue::wake() {
  std::function<void()> w;
  {
    std::lock_guard lock(mu_);
    w = waker_;
  }
  if (w) w();
}

CommandSender::CommandSender(std::shared_ptr<CommandQueue> q) : q_(std::move(q)) {
  std::lock_guard lock(q_->mu_);
  ++q_->senders_;
}

CommandSender::CommandSender(const CommandSender& o) : CommandSender(o.q_) {}

CommandSender::~CommandSender() {
  bool last;
  {
    std::lock_guard lock(q_->mu_);
    last = --q_->senders_ == 0;
  }
  if (last) q_->wake();
}

CommandReceiver::CommandReceiver(std::shared_ptr<CommandQueue> q, FeedRegistry* registry, std::uint64_t generation)
    : q_(std::move(q)), registry_(registry), generation_(generation) {}

CommandReceiver::CommandReceiver(CommandReceiver&& o) noexcept
    : q_(std::move(o.q_)), registry_(o.registry_), generation_(o.generation_) {
  o.registry_ = nullptr;
}

CommandReceiver::~CommandReceiver() {
  if (!q_) return;
  {
    std::lock_guard lock(q_->mu_);
    q_->receiver_gone_ = true;
    q_->queue_.clear();
    q_->waker_ = nullptr;
  }
  if (registry_) registry_->task_ended(generation_);
}

void FeedRegistry::subscribe(const app::AppHandle& app, const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  std::optional<CommandReceiver> start;
  {
    std::lock_guard lock(mu_);
    std::vector<std::string> added;
    for (const auto& k : keys) {
      auto& n = counts_[k];
      if (n == 0) {
        added.push_back(k);
        counted(k);
      }
      if (n < std::numeric_limits<std::uint32_t>::max()) ++n;
    }
    if (!running_) {
      auto q = std::make_shared<CommandQueue>();
      sender_.emplace(q);
      running_ = true;
      start.emplace(std::move(q), this, ++generation_);
    } else if (!added.empty() && sender_) {
      // Posted under the lock (the post never blocks), so commands keep the order of the count changes.
      sender_->post(FeedCommand{FeedCommand::Kind::Subscribe, std::move(added)});
    }
  }
  if (start) start_(app, std::move(*start));
}

void FeedRegistry::unsubscribe(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  std::lock_guard lock(mu_);
  std::vector<std::string> removed;
  for (const auto& k : keys) {
    auto it = counts_.find(k);
    if (it == counts_.end() || it->second == 0) continue;
    if (--it->second == 0) {
      counts_.erase(it);
      if (released(k)) removed.push_back(k);
    }
  }
  if (!removed.empty() && sender_) sender_->post(FeedCommand{FeedCommand::Kind::Unsubscribe, std::move(removed)});
}

std::vector<std::string> FeedRegistry::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(counts_.size());
  for (const auto& [k, n] : counts_) out.push_back(k);
  return out;
}

std::uint32_t FeedRegistry::count(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

bool FeedRegistry::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void FeedRegistry::reset() {
  std::optional<CommandSender> dropped;
  std::lock_guard lock(mu_);
  if (sender_) {
    dropped.emplace(*sender_);
    sender_.reset();
  }
  counts_.clear();
  cleared();
}

void FeedRegistry::task_ended(std::uint64_t generation) {
  std::optional<CommandSender> dropped;
  std::lock_guard lock(mu_);
  if (generation != generation_) return;
  running_ = false;
  if (sender_) {
    dropped.emplace(*sender_);
    sender_.reset();
  }
}

}  // namespace crest::ws
