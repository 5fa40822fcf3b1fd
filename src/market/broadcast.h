#pragma once
// A multi-receiver broadcast ring: one copy of each item, shared by every receiver. Sending never waits and
// takes no lock; the ring keeps the latest `capacity` items, and a receiver that fell further behind is told
// how many it lost, then goes on with the oldest item still held.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace crest::market {

template <class T>
class BroadcastRing : public std::enable_shared_from_this<BroadcastRing<T>> {
  struct Entry {
    std::uint64_t seq;
    T item;
  };

 public:
  explicit BroadcastRing(std::size_t capacity)
      : capacity_(capacity), slots_(std::make_unique<std::atomic<std::shared_ptr<const Entry>>[]>(capacity)) {}

  class Receiver;

  // False, and the item discarded, when no receiver exists.
  bool send(T item) {
    if (receivers_.load(std::memory_order_acquire) == 0) return false;
    auto seq = reserved_.fetch_add(1, std::memory_order_relaxed);
    auto entry = std::make_shared<const Entry>(Entry{seq, std::move(item)});
    slots_[seq % capacity_].store(std::move(entry), std::memory_order_release);
    // Publish in order: a later sender waits for the earlier ones to land their slot.
    auto expected = seq;
    while (!written_.compare_exchange_weak(expected, seq + 1, std::memory_order_release, std::memory_order_relaxed))
      expected = seq;
    return true;
  }

  // A receiver that sees the items sent from now on.
  Receiver subscribe() { return Receiver(this->shared_from_this()); }

  std::size_t receiver_count() const { return receivers_.load(std::memory_order_acquire); }
  std::size_t capacity() const { return capacity_; }

  class Receiver {
   public:
    struct Received {
      std::shared_ptr<const T> item;  // null when nothing is there, or when this reports a loss
      std::uint64_t lost = 0;         // items that were overwritten before this receiver read them
      std::uint64_t seq = 0;          // the item's place in the ring's sequence, the same for every receiver
    };

    Receiver(Receiver&& o) noexcept : ring_(std::move(o.ring_)), next_(o.next_) {}
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (ring_) ring_->receivers_.fetch_sub(1, std::memory_order_acq_rel);
    }

    // How many items were sent that this receiver has not taken yet, lost ones included.
    std::uint64_t behind() const {
      const auto written = ring_->written_.load(std::memory_order_acquire);
      return written > next_ ? written - next_ : 0;
    }

    // The next item, or a loss report (after which the next call gives the oldest item held), or nothing.
    Received try_recv() {
      auto written = ring_->written_.load(std::memory_order_acquire);
      if (next_ >= written) return {};
      auto cap = ring_->capacity_;
      if (written - next_ > cap) {
        Received r{nullptr, written - cap - next_};
        next_ = written - cap;
        return r;
      }
      auto entry = ring_->slots_[next_ % cap].load(std::memory_order_acquire);
      if (!entry || entry->seq != next_) {
        // Overwritten since `written` was read: count the loss against the newer end.
        written = ring_->written_.load(std::memory_order_acquire);
        Received r{nullptr, written > cap + next_ ? written - cap - next_ : 1};
        next_ += r.lost;
        return r;
      }
      ++next_;
      return Received{std::shared_ptr<const T>(entry, &entry->item), 0, entry->seq};
    }

   private:
    friend class BroadcastRing;
    explicit Receiver(std::shared_ptr<BroadcastRing> ring) : ring_(std::move(ring)) {
      ring_->receivers_.fetch_add(1, std::memory_order_acq_rel);
      next_ = ring_->written_.load(std::memory_order_acquire);
    }
    std::shared_ptr<BroadcastRing> ring_;
    std::uint64_t next_ = 0;
  };

 private:
  const std::size_t capacity_;
  std::unique_ptr<std::atomic<std::shared_ptr<const Entry>>[]> slots_;
  std::atomic<std::uint64_t> reserved_{0};  // sequence numbers handed to senders
  std::atomic<std::uint64_t> written_{0};   // every item below this is in its slot
  std::atomic<std::size_t> receivers_{0};
};

}  // namespace crest::market
