// What the plug-in core needs from its editor. The graphics core implements
// it; the core never sees the editor's own classes.
#pragma once

namespace tessaro {

// The editor has a lock of its own, never the plug-in lock: controls are
// touched only by a thread that holds it. The window's thread holds it while
// it handles events and paints; the audio thread never takes it. A thread
// that holds the plug-in lock may only try it, never wait for it (the
// window's thread takes the plug-in lock inside its own hold). Changes made
// elsewhere while a window is open are left as flags for the editor's next
// timer tick.
class IEditorLink {
 public:
  virtual ~IEditorLink() = default;
  // Every control bound to the parameter (also through a control's list of
  // additional parameters) takes the value. Caller holds the editor lock.
  virtual void SetParameterFromPlug(int index, double value, bool normalised) = 0;
  // Any thread; never waits. Takes the editor lock when the calling thread
  // may touch controls now: it holds the lock already, or no window is open
  // (no timer would apply the change soon) and nobody else holds it. False
  // when the change must wait for the window's next tick. Every true answer
  // is paired with LeaveControls.
  virtual bool TryEnterControls() = 0;
  virtual void LeaveControls() = 0;
  // Called while the editor is attached: prepare the draw buffer, take the
  // resize controller's control, bind the cairo drawing support.
  virtual void PrepareDraw() = 0;
  virtual void BindDrawing() {}
  // Opens the platform window inside the host's parent window.
  virtual bool OpenWindow(void* parent) = 0;
  virtual void CloseWindow() = 0;
  // The host's idle call for the open window: the window's events and its
  // redraw timer run from here, under the editor lock. Called without the
  // plug-in lock; painting takes it only for a few microseconds (the preset
  // line reading the library a load may replace), so audio never waits for
  // the window.
  virtual void Idle() {}
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // The resize controller learns the window opened.
  virtual void WindowOpened() {}
  // The editor's drawing surface is rebuilt at the new size.
  virtual void Resized(int width, int height) { (void)width; (void)height; }
  // The host refused the editor's new size and keeps its window at this
  // one: the editor goes back to fit it.
  virtual void HostKeptSize(int width, int height) { (void)width; (void)height; }
  // The open window's platform handle (an X window id), or null.
  virtual void* WindowHandle() = 0;
};

// Marks the calling thread as inside a process call for the scope's life:
// such a thread never touches controls, even where no window is open (a host
// may set parameters from its audio thread before each block).
class ProcessCallScope {
 public:
  ProcessCallScope() : previous_(inside_) { inside_ = true; }
  ~ProcessCallScope() { inside_ = previous_; }
  ProcessCallScope(const ProcessCallScope&) = delete;
  ProcessCallScope& operator=(const ProcessCallScope&) = delete;
  static bool Inside() { return inside_; }

 private:
  bool previous_;
  static inline thread_local bool inside_ = false;
};

// A scoped TryEnterControls: true while the calling thread may touch controls.
class ControlAccess {
 public:
  explicit ControlAccess(IEditorLink* editor) : editor_(editor && editor->TryEnterControls() ? editor : nullptr) {}
  ~ControlAccess() {
    if (editor_) editor_->LeaveControls();
  }
  ControlAccess(const ControlAccess&) = delete;
  ControlAccess& operator=(const ControlAccess&) = delete;
  explicit operator bool() const { return editor_ != nullptr; }

 private:
  IEditorLink* editor_;
};

}  // namespace tessaro
