/*
 * Stores whole plug-in states as base64 undo snapshots or as two A/B chunks, and restores them
 * through ordinary state loads. Each method saves or loads state outside the plug-in lock and
 * takes the lock only for its own bookkeeping.
 */
#include "plugin/StateStores.h"

#include <algorithm>

#include "editor/Kest_TextControls.h"
#include "plugin/Tessaro_v2.h"

namespace tessaro {
namespace {

using Lock = std::lock_guard<PluginMutex>;

}  // namespace

// --- UndoHistory ---

UndoHistory::UndoHistory(const ITickClock* clock) : clock_(clock ? clock : &MonotonicTickClock()) {}

void UndoHistory::RecordSnapshot() {
  if (!plug_) return;
  IStateChunk chunk;
  plug_->SaveState(chunk);
  std::string text = chunk.ToBase64();
  Lock lock(plug_->Mutex());
  // A gesture that changed nothing (a press, a value typed again) is no step.
  if (current_ >= 0 && current_ < Count() && snapshots_[static_cast<std::size_t>(current_)] == text) return;
  // After an Undo the new state overwrites the next slot rather than appending. With 5 snapshots
  // and current 2, it lands at 3 and last_ becomes 3, so Redo can no longer reach the older
  // entries at 3 and 4.
  if (!snapshots_.empty() && current_ < Count() - 1) {
    ++current_;
    snapshots_[static_cast<std::size_t>(current_)] = std::move(text);
  } else {
    snapshots_.push_back(std::move(text));
    current_ = Count() - 1;
  }
  last_ = current_;
  // Dropping the oldest snapshot shifts every index down by one, so current_ and last_ shift with
  // it.
  if (Count() > kMaxSnapshots) {
    snapshots_.pop_front();
    --current_;
    --last_;
  }
}

void UndoHistory::RestoreSnapshot(int index) {
  if (!plug_) return;
  std::string text;
  {
    Lock lock(plug_->Mutex());
    if (index < 0 || index >= Count()) return;
    text = snapshots_[static_cast<std::size_t>(index)];
  }
  plug_->LoadState(IStateChunk::FromBase64(text), 0);
}

bool UndoHistory::Undo() {
  if (!plug_) return false;
  int target = -1;
  {
    Lock lock(plug_->Mutex());
    if (current_ < 1 || Count() < 2) return false;
    const std::uint32_t now = clock_->NowMs();
    // A clock reading of 0 skips the spacing test. Otherwise a refused request still moves
    // lastAction_, so requests at 100, 150 and 200 ms give a single step.
    if (now != 0) {
      const bool tooSoon = now - lastAction_ <= kUndoSpacingMs;
      lastAction_ = now;
      if (tooSoon) return false;
    }
    target = current_ - 1;
  }
  // The restore runs outside the lock, because LoadState takes the lock itself.
  RestoreSnapshot(target);
  Lock lock(plug_->Mutex());
  current_ = std::clamp(target, 0, std::max(0, last_));
  lastAction_ = clock_->NowMs();
  return true;
}

bool UndoHistory::Redo() {
  if (!plug_) return false;
  int target = -1;
  {
    Lock lock(plug_->Mutex());
    // Redo stops at last_, not at the end of the deque.
    if (current_ + 1 > Count() - 1 || current_ >= last_) return false;
    target = current_ + 1;
  }
  RestoreSnapshot(target);
  Lock lock(plug_->Mutex());
  current_ = std::clamp(target, 0, std::max(0, last_));
  lastAction_ = clock_->NowMs();
  return true;
}

// --- ABCompareSlots ---

void ABCompareSlots::Attach(Tessaro_v2* plug) {
  plug_ = plug;
  SaveSlot(kB);
  SaveSlot(kA);
  current_ = kA;
}

void ABCompareSlots::SaveSlot(int slot) {
  if (!plug_) return;
  IStateChunk state;
  plug_->SaveState(state);
  Lock lock(plug_->Mutex());
  SlotChunk(slot == kA ? kA : kB) = std::move(state);
}

void ABCompareSlots::Compare(int w) {
  if (!plug_) return;
  const int slot = std::clamp(w, 0, 1);
  if (w == current_) {
    current_ = slot;
    return;
  }
  // The look of the displays is the user's, not the slot's.
  const Tessaro_v2::DisplayLook look = plug_->CurrentDisplayLook();
  // The slot being left keeps the state as it was when left.
  SaveSlot(w == kA ? kB : kA);
  plug_->ShowParameter(kABCopy, slot);
  IStateChunk state;
  {
    Lock lock(plug_->Mutex());
    state = SlotChunk(slot);
  }
  plug_->LoadState(state, 0);
  current_ = slot;
  plug_->RestoreDisplayLook(look);
}

void ABCompareSlots::Copy() {
  if (!plug_) return;
  const int s = static_cast<int>(plug_->GetParam(kABCompare)->Value());
  SaveSlot(s);
  {
    Lock lock(plug_->Mutex());
    // Slot s, just refreshed, is copied over the other slot.
    if (s == kA)
      b_ = a_;
    else
      a_ = b_;
  }
  plug_->ShowParameter(kABCopy, std::clamp(s, 0, 1));
}

}  // namespace tessaro
