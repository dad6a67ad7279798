// Shared<T>: one member of the shared state, a value behind its own mutex.
// A guard that unwinds because of an exception marks the member poisoned;
// ordinary code ignores the mark and goes on with the value as it was left.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace trovik {

template <class T>
class Shared {
 public:
  class Guard {
   public:
    explicit Guard(Shared& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true, std::memory_order_relaxed);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }
    // Whether an earlier holder unwound while holding the lock.
    bool poisoned() const { return owner_->poisoned(); }

   private:
    Shared* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Shared() = default;
  template <class... Args>
  explicit Shared(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

  // A copy of the value taken under the lock.
  T snapshot() {
    auto guard = lock();
    return *guard;
  }

 private:
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

template <class T>
using SharedPtr = std::shared_ptr<Shared<T>>;

template <class T, class... Args>
SharedPtr<T> make_shared_member(Args&&... args) {
  return std::make_shared<Shared<T>>(std::in_place, std::forward<Args>(args)...);
}

}  // namespace trovik
