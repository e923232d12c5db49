// The two stores of whole plug-in states the editor offers: the undo history
// (a snapshot after every finished gesture, stepped back and forth by Undo
// and Redo) and the A/B slots (two settings side by side). Both keep states
// as SaveState writes them and bring them back through LoadState, so a
// restore is an ordinary state load. They have no lock of their own: their
// bookkeeping runs under the plug-in lock, the loads they start take it
// themselves.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "core/IStateChunk.h"
#include "editor/IGraphics.h"

namespace tessaro {

class ITickClock;
class Tessaro_v2;

class UndoHistory : public IUndoRecorder {
 public:
  static constexpr int kMaxSnapshots = 99;
  // Undo requests closer together than this are taken as one.
  static constexpr std::uint32_t kUndoSpacingMs = 60;

  // Null clock: the process's monotonic clock.
  explicit UndoHistory(const ITickClock* clock = nullptr);
  // Set once the plug-in is built; nothing is recorded before.
  void SetPlugin(Tessaro_v2* plug) { plug_ = plug; }

  // The current state becomes the newest snapshot, unless it is the state
  // of the current one; after an Undo it takes the place of the one Redo
  // would have reached.
  void RecordSnapshot();
  void RecordCurrentState() override { RecordSnapshot(); }
  void RestoreSnapshot(int index);
  // Each false when it did nothing.
  bool Undo();
  bool Redo();

  int Count() const { return static_cast<int>(snapshots_.size()); }
  int Current() const { return current_; }
  int Last() const { return last_; }
  const std::string& Snapshot(int index) const { return snapshots_[static_cast<std::size_t>(index)]; }

 private:
  Tessaro_v2* plug_ = nullptr;
  const ITickClock* clock_;
  std::deque<std::string> snapshots_;  // base64 states, oldest first
  int current_ = -1;                   // the snapshot the plug-in's state matches
  int last_ = -1;                      // the newest one Redo may reach
  std::uint32_t lastAction_ = 0;
};

class ABCompareSlots {
 public:
  enum Slot : int { kA = 0, kB = 1 };

  // Fills B, then A, with the plug-in's state now; A is current.
  void Attach(Tessaro_v2* plug);
  // Slot s (0 A, any other B) takes the current state.
  void SaveSlot(int slot);
  // "AB Compare" moved to slot w: the slot left keeps the state left, slot
  // w's state loads, and the displays keep their look.
  void Compare(int w);
  // "AB Copy": both slots take the current state; the copy direction shows
  // which slot it came from.
  void Copy();

  int CurrentSlot() const { return current_; }
  const IStateChunk& SlotState(int slot) const { return slot == kA ? a_ : b_; }

 private:
  IStateChunk& SlotChunk(int slot) { return slot == kA ? a_ : b_; }

  Tessaro_v2* plug_ = nullptr;
  IStateChunk a_, b_;
  int current_ = kA;
};

}  // namespace tessaro
