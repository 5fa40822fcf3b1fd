#pragma once
// A feed's process-wide subscription counts, its unbounded command channel and the start of its connection
// task. subscribe/unsubscribe only count under the lock and post; they never wait on the network.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/host.h"

namespace crest::ws {

struct FeedCommand {
  enum class Kind { Subscribe, Unsubscribe };
  Kind kind;
  std::vector<std::string> keys;
};

// The shared end of one channel: many senders, one receiver.
class CommandQueue {
 public:
  // False when the receiver has gone; the command is then dropped.
  bool post(FeedCommand command);
  std::optional<FeedCommand> take();
  // Every sender has gone.
  bool closed() const;
  // Called from any thread after each post and when the last sender goes; never under the queue's lock.
  void set_waker(std::function<void()> waker);

 private:
  friend class CommandSender;
  friend class CommandReceiver;
  void wake();
  mutable std::mutex mu_;
  std::deque<FeedCommand> queue_;
  std::size_t senders_ = 0;
  bool receiver_gone_ = false;
  std::function<void()> waker_;
};

class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<CommandQueue> q);
  CommandSender(const CommandSender& o);
  CommandSender& operator=(const CommandSender&) = delete;
  ~CommandSender();
  bool post(FeedCommand command) const { return q_->post(std::move(command)); }

 private:
  std::shared_ptr<CommandQueue> q_;
};

class FeedRegistry;

// Owned by the connection task; its end (however the task ends) clears the registry's running mark.
class CommandReceiver {
 public:
  CommandReceiver(std::shared_ptr<CommandQueue> q, FeedRegistry* registry, std::uint64_t generation);
  CommandReceiver(CommandReceiver&& o) noexcept;
  CommandReceiver& operator=(CommandReceiver&&) = delete;
  ~CommandReceiver();
  CommandQueue& queue() { return *q_; }

 private:
  std::shared_ptr<CommandQueue> q_;
  FeedRegistry* registry_;
  std::uint64_t generation_;
};

class FeedRegistry {
 public:
  // Starts the connection task with a copy of the handle and the channel's receiving end.
  using Start = std::function<void(const app::AppHandle&, CommandReceiver)>;
  explicit FeedRegistry(Start start) : start_(std::move(start)) {}
  virtual ~FeedRegistry() = default;
  FeedRegistry(const FeedRegistry&) = delete;
  FeedRegistry& operator=(const FeedRegistry&) = delete;

  void subscribe(const app::AppHandle& app, const std::vector<std::string>& keys);
  void unsubscribe(const std::vector<std::string>& keys);

  // Every counted key, in the map's order.
  std::vector<std::string> keys() const;
  std::uint32_t count(const std::string& key) const;
  bool running() const;

  // Tests: drops the sender (a running task then closes its connection and ends) and every count.
  void reset();

 protected:
  // Under the lock: a key's count went from 0 to 1 / down to 0. released() answers whether the venue
  // should be told to stop sending it.
  virtual void counted(const std::string&) {}
  virtual bool released(const std::string&) { return true; }
  virtual void cleared() {}
  std::mutex& lock_for_venue() const { return mu_; }
  const std::map<std::string, std::uint32_t>& counts_locked() const { return counts_; }

 private:
  friend class CommandReceiver;
  void task_ended(std::uint64_t generation);

  Start start_;
  mutable std::mutex mu_;
  std::map<std::string, std::uint32_t> counts_;
  std::optional<CommandSender> sender_;
  bool running_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace crest::ws
