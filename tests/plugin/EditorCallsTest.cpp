// The editor's window calls run without the plug-in lock: the editor has a
// lock of its own and takes the plug-in lock only around engine work, so a
// dispatcher holding the plug-in lock while calling into the editor could
// deadlock with the editor's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/vst2.h"
#include "plugin/Tessaro_v2.h"

namespace tessaro {
namespace {

std::intptr_t SilentHost(AEffect*, std::int32_t, std::int32_t, std::intptr_t, void*, float) { return 0; }

// True when call() returns while another thread holds the plug-in lock.
bool AnswersWhileTheLockIsHeld(Tessaro_v2& plug, const std::function<void()>& call) {
  std::atomic<bool> held{false}, release{false}, done{false};
  std::thread holder([&] {
    const std::lock_guard<PluginMutex> lock(plug.Mutex());
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::yield();
  std::thread caller([&] {
    call();
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool answered = done;
  release = true;  // a call that waits for the lock gets it now and ends
  holder.join();
  caller.join();
  return answered;
}

TEST(EditorWindowCalls, RectAndOpenAnswerWhileAnotherThreadHoldsThePluginLock) {
  auto plug = std::make_unique<Tessaro_v2>(&SilentHost);
  AEffect* e = plug->Effect();
  e->dispatcher(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
  ASSERT_NE(plug->Editor(), nullptr);
  ERect* rect = nullptr;
  std::intptr_t rectAnswer = 0, openAnswer = -1;
  EXPECT_TRUE(AnswersWhileTheLockIsHeld(*plug, [&] { rectAnswer = e->dispatcher(e, vst2::effEditGetRect, 0, 0, &rect, 0.0f); }));
  EXPECT_EQ(rectAnswer, 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_GT(rect->right, 0);
  // No parent window: the editor refuses before anything of the plug-in runs.
  EXPECT_TRUE(AnswersWhileTheLockIsHeld(*plug, [&] { openAnswer = e->dispatcher(e, vst2::effEditOpen, 0, 0, nullptr, 0.0f); }));
  EXPECT_EQ(openAnswer, 0);
}

}  // namespace
}  // namespace tessaro
