// The host's side of the window tests: its message loop run for a while.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

namespace tessaro::testing {

// Dispatches the calling thread's messages for `milliseconds`, calling
// `idle` (when given) after each round, as a host's loop calls its idle work.
inline void PumpMessages(int milliseconds, const std::function<void()>& idle = {}) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (idle) idle();
    Sleep(5);
  }
}

}  // namespace tessaro::testing
