// The audio never waits for the editor: a paint that does not come back (a
// stalled X server, a slow machine) and a menu the user leaves open, each
// beside a processing thread and a host thread that automates and saves.
#include "EditorHost.h"

#include <X11/keysym.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "editor/IControl.h"
#include "editor/IGraphics.h"
#include "plugin/Parameters.h"
#include "plugin/Tessaro_v2.h"

namespace tessaro::testing {
namespace {

using namespace std::chrono_literals;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XDisplayEnvironment());

std::intptr_t SilentHost(AEffect*, std::int32_t, std::int32_t, std::intptr_t, void*, float) { return 0; }

// A control whose paint waits until the test lets it go.
class StallingControl final : public IControl {
 public:
  explicit StallingControl(IPlugBase* plug) : IControl(plug, {0, 0, 8, 8}) {}
  void Paint(IGraphics&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (released_) return;
    entered_ = true;
    changed_.notify_all();
    // Bounded, so that a broken build fails instead of hanging the suite.
    changed_.wait_for(lock, 20s, [&] { return released_; });
  }
  bool WaitUntilPainting() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

class EditorThreading : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    plug_ = std::make_unique<Tessaro_v2>(&SilentHost);
    effect_ = plug_->Effect();
    Dispatch(vst2::effOpen);
    Dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    Dispatch(vst2::effSetBlockSize, 0, 64);
    Dispatch(vst2::effMainsChanged, 0, 1);
  }
  void TearDown() override {
    plug_.reset();
    if (display_) XCloseDisplay(display_);
  }
  std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                         float opt = 0.0f) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
  }

  // What a DAW does on its other threads while the editor is busy: a second
  // of audio in 64-frame blocks, automation and a saved state. True when all
  // of it came back within the time a real-time host would allow many times
  // over.
  bool HostCarriesOn() {
    auto audio = std::async(std::launch::async, [this] {
      std::vector<float> l(64, 0.25f), r(64, -0.25f), ol(64), orr(64);
      float* in[2] = {l.data(), r.data()};
      float* out[2] = {ol.data(), orr.data()};
      for (int block = 0; block < 750; ++block) effect_->processReplacing(effect_, in, out, 64);
    });
    auto host = std::async(std::launch::async, [this] {
      for (int i = 0; i < 50; ++i) effect_->setParameter(effect_, kAmount, static_cast<float>(i % 10) / 10.0f);
      effect_->setParameter(effect_, kMeterView, 1.0f);
      void* chunk = nullptr;
      return Dispatch(vst2::effGetChunk, 1, 0, &chunk) > 0;
    });
    const bool audioDone = audio.wait_for(5s) == std::future_status::ready;
    const bool hostDone = host.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(audioDone) << "a process call waited for the editor";
    EXPECT_TRUE(hostDone) << "the host's parameter or chunk call waited for the editor";
    return audioDone && hostDone;
  }

  // The host's GUI thread: opens the editor in the window and idles it at
  // 100 Hz until told to stop, then closes it.
  std::thread IdleInWindow(const HostWindow& window, const std::atomic<bool>& stop) {
    return std::thread([this, &window, &stop] {
      if (Dispatch(vst2::effEditOpen, 0, 0, window.handle()) != 1) return;
      while (!stop.load()) {
        Dispatch(vst2::effEditIdle);
        std::this_thread::sleep_for(10ms);
      }
      Dispatch(vst2::effEditClose);
    });
  }

  Display* display_ = nullptr;
  std::unique_ptr<Tessaro_v2> plug_;
  AEffect* effect_ = nullptr;
};

TEST_F(EditorThreading, AudioAndHostCallsGoOnWhileAPaintHangs) {
  auto* stall = new StallingControl(plug_.get());
  plug_->Graphics()->AddControl(stall);
  HostWindow window(display_);
  std::atomic<bool> stop{false};
  std::thread gui = IdleInWindow(window, stop);
  const bool painting = stall->WaitUntilPainting();
  EXPECT_TRUE(painting);
  if (painting) HostCarriesOn();
  stall->Release();
  stop = true;
  gui.join();
  // The changes made meanwhile reached the engine at once.
  EXPECT_EQ(plug_->GetParam(kMeterView)->Value(), 2.0);
}

TEST_F(EditorThreading, AudioAndHostCallsGoOnWhileAMenuIsOpen) {
  HostWindow window(display_);
  std::atomic<bool> opened{false};
  std::thread gui([&] {
    if (Dispatch(vst2::effEditOpen, 0, 0, window.handle()) != 1) return;
    opened = true;
    IMenu menu;
    menu.AddItem("first");
    menu.AddItem("second");
    // The menu's loop runs here, on the editor's thread, until Escape.
    plug_->Graphics()->ShowPopupMenu(menu, {100, 100, 110, 110});
    Dispatch(vst2::effEditClose);
  });
  const Window menu = WaitForWindowOfClass(display_, "tessaro-menu");
  EXPECT_NE(menu, 0u);
  if (menu) HostCarriesOn();
  // Escape closes the menu; without a menu the thread ends by itself.
  TypeKeys(display_, {XK_Escape});
  gui.join();
  EXPECT_TRUE(opened.load());
}

TEST_F(EditorThreading, AudioAndHostCallsGoOnWhileAStateLoadIsParkedHalfway) {
  std::mutex mutex;
  std::condition_variable changed;
  bool parked = false, released = false;
  plug_->SetBetweenLoadSteps([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (released) return;
    parked = true;
    changed.notify_all();
    changed.wait_for(lock, 20s, [&] { return released; });
  });
  void* data = nullptr;
  const auto size = Dispatch(vst2::effGetChunk, 1, 0, &data);
  ASSERT_GT(size, 0);
  const std::vector<std::uint8_t> chunk(static_cast<const std::uint8_t*>(data),
                                        static_cast<const std::uint8_t*>(data) + size);
  HostWindow window(display_);
  std::atomic<bool> stop{false};
  std::thread gui = IdleInWindow(window, stop);
  std::thread loader([&] {
    Dispatch(vst2::effSetChunk, 1, static_cast<std::intptr_t>(chunk.size()), const_cast<std::uint8_t*>(chunk.data()));
  });
  bool wasParked = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    wasParked = changed.wait_for(lock, 10s, [&] { return parked; });
  }
  EXPECT_TRUE(wasParked);
  if (wasParked) HostCarriesOn();
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  loader.join();
  stop = true;
  gui.join();
}

}  // namespace
}  // namespace tessaro::testing
