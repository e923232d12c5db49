// The editor's window on Windows: a child of the window the host hands to
// effEditOpen. Every platform operation of the graphics core is realised
// here with Win32; nothing else in the editor includes <windows.h>.
//
// Threads: the window belongs to the thread that opened it (the host's user-
// interface thread), which runs its messages and its redraw timer (timer 2).
// Each message is handled under the editor lock, never the plug-in lock;
// menus, message boxes and dialogs let go of it while they wait for the
// user, so a host closing the editor never waits on a person.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "editor/IGraphics.h"
#include "editor/Platform.h"

namespace tessaro {

class IGraphicsWin : public IGraphics {
 public:
  IGraphicsWin(IPlugBase* plug, int width, int height, int frameRate);
  ~IGraphicsWin() override;

  // --- platform operations ---
  bool BlitToWindow(const IRect& rect) override;
  void CancelTextEntry() override;
  void SetEditorSize(int width, int height) override;
  bool HasWindow() override { return window_ != nullptr; }
  const char* DrawingApiName() const override { return "Windows GDI"; }
  int ShowAlert(const char* text, const char* caption, int type) override;
  IMenu* ShowPopupMenu(IMenu& menu, const IRect& rect) override;
  void ShowTextEntry(IControl* control, const ITextStyle& style, const IRect& rect, const char* text,
                     IParameter* param) override;
  void HostDirectory(std::string& path) override;
  void PluginDirectory(std::string& path) override;
  void DesktopDirectory(std::string& path) override;
  void DocumentsDirectory(std::string& path) override;
  void AppDataDirectory(std::string& path, bool allUsers) override;
  void AskForFile(std::string& path, int action, std::string& directory, const char* extensions) override;
  void AskForFolder(std::string& path, const char* title) override;
  bool AskForColour(IColour& colour, const char* title) override;
  bool OpenWebPage(const char* url, const char* caption, const char* confirmText,
                   const char* errorText) override;
  // parent: the host's HWND. Null when there is none or creation fails.
  void* CreateEditorWindow(void* parent) override;
  void DestroyEditorWindow() override;
  void* WindowHandle() override { return window_; }
  void WindowRect(IRect& rect) override;
  void TopWindowRect(IRect& rect) override;
  void WorkArea(IRect& rect) override;
  bool ClipboardText(std::string& text) override;
  double ScreenScale() override;
  void SetCursorShape(int kind) override;
  void HideCursor() override;
  void ShowCursor() override;
  void ReservedHook3() override {}
  std::unique_ptr<LICE_MemBitmap> LoadResourceBitmap(int resourceId, const char* name) override;
  bool SetClipboardText(const char* text) override;

  // Entry states: idle, the field has the focus, painted while open,
  // cancel, commit. Applied at the next timer tick.
  enum EntryState : int { kEntryIdle = 0, kEntryFocused = 1, kEntryPainted = 2, kEntryCancel = 3, kEntryCommit = 4 };
  int EntryStateNow() const { return entryState_; }
  bool TextEntryOpen() const { return field_ != nullptr; }

  // The redraw timer's period for a frame rate: 1000 / fps ms, 15 ms when
  // that is under 20.
  static int TimerIntervalMs(int framesPerSecond);
  // The editor's key code for a virtual key (Space 0, arrows 1..4, digits
  // 5..14, letters 15..40, Backspace 41, Delete 42, Shift 43, Control 44);
  // -1 for keys the editor does not use.
  static int TranslateKey(WPARAM virtualKey);

 private:
  class ControlsHold;
  class LockSuspension;

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK FieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleFieldMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Tick();
  void CloseField(bool commit);
  void AfterModal();
  HWND MainWindow();
  void Blit(HDC dc, const RECT& area);

  HWND window_ = nullptr;
  HWND parent_ = nullptr;
  HWND mainWindow_ = nullptr;
  std::string mainClass_;
  int lockDepth_ = 0;
  int timerMs_ = 33;
  HDC paintDc_ = nullptr;  // while a WM_PAINT is being answered

  // The in-place text field.
  HWND field_ = nullptr;
  WNDPROC fieldPrevious_ = nullptr;
  HFONT fieldFont_ = nullptr;
  HBRUSH fieldBrush_ = nullptr;
  IControl* entryControl_ = nullptr;
  IParameter* entryParam_ = nullptr;
  ITextStyle entryStyle_;
  IRect entryRect_;
  int entryState_ = kEntryIdle;

  std::unique_ptr<COLORREF[]> customColours_;
  bool cursorHidden_ = false;
  POINT hiddenAt_{};
  bool trackingLeave_ = false;
};

}  // namespace tessaro
