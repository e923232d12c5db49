/*
 * Keeps registry membership in a fixed array of atomic slots. Join claims the first empty slot by
 * compare-exchange and raises the used_ high-water mark; Leave clears whichever slots hold the
 * object; resets and status posts scan only the slots below used_. Slots emptied by Leave stay
 * below used_ and are reused by later joins. ZeroObject forwards its requests to its registry and
 * leaves it on destruction, while the registry's destructor detaches any member still in it.
 */
#include "meters/ZeroObject.h"

#include <algorithm>
#include <atomic>

namespace tessaro {

// A capacity below 1 becomes 1, so the slot array is never empty.
ZeroRegistry::ZeroRegistry(int capacity)
    : slots_(new std::atomic<ZeroObject*>[static_cast<std::size_t>(std::max(capacity, 1))]),
      capacity_(std::max(capacity, 1)) {
  for (int i = 0; i < capacity_; ++i) slots_[i].store(nullptr, std::memory_order_relaxed);
}

ZeroRegistry::~ZeroRegistry() {
  // Clearing each member's registry_ makes that member's later LeaveRegistry do nothing instead of
  // reaching this destroyed registry.
  const int used = used_.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    ZeroObject* object = slots_[i].exchange(nullptr, std::memory_order_acq_rel);
    if (object != nullptr && object->registry_ == this) object->registry_ = nullptr;
  }
}

bool ZeroRegistry::Join(ZeroObject* object) noexcept {
  if (object == nullptr) return false;
  if (object->registry_ == this) return true;
  // When this registry turns out to be full, the object has already left the old one and ends up
  // in none.
  if (object->registry_ != nullptr) object->registry_->Leave(object);
  for (int i = 0; i < capacity_; ++i) {
    ZeroObject* expected = nullptr;
    if (slots_[i].compare_exchange_strong(expected, object, std::memory_order_acq_rel)) {
      int used = used_.load(std::memory_order_relaxed);
      // Raises used_ to i + 1 only when it is lower, and retries if another join moves it
      // meanwhile. With used_ at 3, claiming slot 1 leaves it at 3 and claiming slot 5 makes it 6.
      // It is never lowered.
      while (used < i + 1 && !used_.compare_exchange_weak(used, i + 1, std::memory_order_release,
                                                          std::memory_order_relaxed)) {
      }
      object->registry_ = this;
      return true;
    }
  }
  return false;
}

void ZeroRegistry::Leave(ZeroObject* object) noexcept {
  if (object == nullptr) return;
  const int used = used_.load(std::memory_order_acquire);
  // Clears every slot that holds the object, not only the first, so a duplicate entry cannot
  // remain.
  for (int i = 0; i < used; ++i) {
    ZeroObject* expected = object;
    slots_[i].compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
  if (object->registry_ == this) object->registry_ = nullptr;
}

bool ZeroRegistry::Contains(const ZeroObject* object) const noexcept {
  const int used = used_.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    if (object != nullptr && slots_[i].load(std::memory_order_acquire) == object) return true;
  }
  return false;
}

int ZeroRegistry::Count() const noexcept {
  const int used = used_.load(std::memory_order_acquire);
  int count = 0;
  for (int i = 0; i < used; ++i) {
    if (slots_[i].load(std::memory_order_acquire) != nullptr) ++count;
  }
  return count;
}

void ZeroRegistry::ResetGroup(int group) noexcept {
  const int used = used_.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    ZeroObject* object = slots_[i].load(std::memory_order_acquire);
    if (object == nullptr) continue;
    double* target = object->resetTarget_;
    // The atomic_ref store lets a reader on another thread read the target atomically while a
    // reset from any thread writes it.
    if (target != nullptr && (object->resetGroup_ == group || group == kResetGroupAll)) std::atomic_ref<double>(*target).store(0.0, std::memory_order_relaxed);
  }
}

void ZeroRegistry::ResetAllButGroup(int group) noexcept {
  const int used = used_.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    ZeroObject* object = slots_[i].load(std::memory_order_acquire);
    if (object == nullptr) continue;
    double* target = object->resetTarget_;
    // Group 10 still matches every member, including members whose own group is 10.
    if (target != nullptr && (object->resetGroup_ != group || group == kResetGroupAll)) std::atomic_ref<double>(*target).store(0.0, std::memory_order_relaxed);
  }
}

void ZeroRegistry::PostStatusText(const char* text) {
  if (text == nullptr) return;
  // A text posted from inside a ReceiveStatusText is queued, up to kMaxChainedTexts of them; any
  // beyond that are dropped.
  if (posting_) {
    if (static_cast<int>(pendingTexts_.size()) < kMaxChainedTexts) pendingTexts_.emplace_back(text);
    return;
  }
  posting_ = true;
  int delivered = 0;
  std::string current(text);
  for (;;) {
    const int used = used_.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
      ZeroObject* object = slots_[i].load(std::memory_order_acquire);
      if (object != nullptr) object->ReceiveStatusText(current.c_str());
    }
    // delivered counts the queued texts handed out, so at most kMaxChainedTexts follow the first
    // one.
    if (pendingTexts_.empty() || ++delivered > kMaxChainedTexts) break;
    current = std::move(pendingTexts_.front());
    pendingTexts_.pop_front();
  }
  // Texts still queued at the cut-off are discarded, so the next post starts with an empty queue.
  pendingTexts_.clear();
  posting_ = false;
}

ZeroObject::ZeroObject(ZeroRegistry* registry) { JoinRegistry(registry); }

ZeroObject::~ZeroObject() { LeaveRegistry(); }

bool ZeroObject::JoinRegistry(ZeroRegistry* registry) noexcept {
  // A null registry means leaving the current one, and reports false.
  if (registry == nullptr) {
    LeaveRegistry();
    return false;
  }
  return registry->Join(this);
}

void ZeroObject::LeaveRegistry() noexcept {
  if (registry_ != nullptr) registry_->Leave(this);
}

void ZeroObject::ResetGroup(int group) const noexcept {
  if (registry_ != nullptr) registry_->ResetGroup(group);
}

void ZeroObject::ResetAllButGroup(int group) const noexcept {
  if (registry_ != nullptr) registry_->ResetAllButGroup(group);
}

void ZeroObject::PostStatusText(const char* text) const {
  if (registry_ != nullptr) registry_->PostStatusText(text);
}

// By default a member ignores status texts.
void ZeroObject::ReceiveStatusText(const char*) {}

}  // namespace tessaro
