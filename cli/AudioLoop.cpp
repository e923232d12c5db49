/*
 * Runs a plug-in on a thread of its own. Start opens the ALSA playback device when asked and
 * launches Run. Run fills a 512-frame block from the looping source, has the plug-in process it,
 * and then either writes the result to the device or sleeps for the block's duration. If a write
 * fails mid-run, Run closes the device and carries on at the silent pace. Stop joins the thread
 * before the device is closed. Only the atomic counters are read while the thread runs.
 */
#include "cli/AudioLoop.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>

namespace tessaro::cli {
namespace {

// Without a sound card libasound explains itself at length on stderr; we
// say it in one line instead.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_t* Pcm(void* p) { return static_cast<snd_pcm_t*>(p); }

}  // namespace

AudioLoop::AudioLoop(host::AnyPlugin& plugin, std::vector<float> source, double rate)
    : plugin_(plugin), source_(std::move(source)), rate_(rate) {}

AudioLoop::~AudioLoop() { Stop(); }

bool AudioLoop::OpenDevice(std::string* what) {
  // The handler is process-wide in libasound, so ALSA's messages stay silenced after this call as
  // well.
  snd_lib_error_set_handler(&QuietAlsa);
  snd_pcm_t* pcm = nullptr;
  // Non-blocking open: a device held by someone else must not hang us.
  int error = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) {
    *what = std::string("no sound device (ALSA \"default\": ") + snd_strerror(error) +
            "); playing silently in real time";
    return false;
  }
  // Back to blocking mode, so snd_pcm_writei waits for room and the device's clock paces Run. The
  // non-blocking mode was needed only for the open.
  snd_pcm_nonblock(pcm, 0);
  // ALSA wants a whole rate: 44100.0 becomes 44100, and a fractional rate rounds to the nearest
  // integer.
  const auto rate = static_cast<unsigned>(std::lround(rate_));
  // About 100 ms of buffer: enough not to starve, little enough to hear a knob.
  error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1, 100000);
  // Records which format the device took, so WriteToDevice hands ALSA the matching buffer. 16-bit
  // is tried only when float is refused.
  deviceFloat_ = error >= 0;
  if (error < 0)
    error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1, 100000);
  if (error < 0) {
    snd_pcm_close(pcm);
    *what = std::string("the sound device refused stereo at this rate (") + snd_strerror(error) +
            "); playing silently in real time";
    return false;
  }
  pcm_ = pcm;
  *what = std::string("playing through ALSA \"default\" (") + (deviceFloat_ ? "float" : "16-bit") + ", " +
          std::to_string(rate) + " Hz)";
  return true;
}

void AudioLoop::CloseDevice() {
  // Reached from Stop and from Run after a failed write; once pcm_ is null, a later call returns
  // here.
  if (pcm_ == nullptr) return;
  // Drop discards what is still queued instead of playing it out, so closing does not wait for the
  // buffer to empty.
  snd_pcm_drop(Pcm(pcm_));
  snd_pcm_close(Pcm(pcm_));
  pcm_ = nullptr;
}

std::string AudioLoop::Start(bool useDevice) {
  std::string what = "no sound device asked for; playing silently in real time";
  // The result is not needed here. On failure OpenDevice has already put the reason in what and
  // left pcm_ null, which Run takes as silent pacing.
  if (useDevice) OpenDevice(&what);
  // Set before the thread starts, so Run's loop does not see false and return at once.
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return what;
}

void AudioLoop::Stop() {
  running_ = false;
  // Joined before the device is closed, because Run writes through pcm_ until it sees running_
  // cleared.
  if (thread_.joinable()) thread_.join();
  CloseDevice();
}

// For example, 86 blocks of 512 frames make 44032 frames, which at 44100 Hz give about 0.998 s.
double AudioLoop::SecondsPlayed() const { return static_cast<double>(framesPlayed_.load()) / rate_; }

bool AudioLoop::WriteToDevice(const float* const* channels) {
  static_assert(kBlock > 0);
  // Both buffers are filled every time, whichever format the device took. The 16-bit values are
  // clamped to ±1 and scaled, so 0.5 becomes lround(16383.5) = 16384 and 1.5 becomes 32767.
  float interleavedFloat[kBlock * 2];
  std::int16_t interleaved16[kBlock * 2];
  for (int i = 0; i < kBlock; ++i) {
    for (int c = 0; c < 2; ++c) {
      const float v = channels[c][i];
      interleavedFloat[i * 2 + c] = v;
      interleaved16[i * 2 + c] =
          static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
    }
  }
  snd_pcm_uframes_t done = 0;
  // A write may take fewer frames than asked, and done counts those that went. Checking running_
  // lets Stop end the loop between writes.
  while (done < static_cast<snd_pcm_uframes_t>(kBlock) && running_) {
    const void* from = deviceFloat_ ? static_cast<const void*>(interleavedFloat + done * 2)
                                    : static_cast<const void*>(interleaved16 + done * 2);
    snd_pcm_sframes_t n = snd_pcm_writei(Pcm(pcm_), from, kBlock - done);
    if (n == -EAGAIN) continue;
    if (n < 0) {
      // An underrun (we were late) or a suspend: recover and carry on.
      if (snd_pcm_recover(Pcm(pcm_), static_cast<int>(n), 1) < 0) return false;
      continue;
    }
    done += static_cast<snd_pcm_uframes_t>(n);
  }
  return true;
}

void AudioLoop::Run() {
  const int inputs = std::max(0, plugin_.NumInputs());
  const int outputs = std::max(0, plugin_.NumOutputs());
  std::vector<std::vector<float>> in(static_cast<std::size_t>(inputs), std::vector<float>(kBlock, 0.0f));
  // There are at least two output buffers, because WriteToDevice reads channels 0 and 1 even for a
  // one-output plug-in.
  std::vector<std::vector<float>> out(static_cast<std::size_t>(std::max(outputs, 2)),
                                      std::vector<float>(kBlock, 0.0f));
  std::vector<float*> inPointers, outPointers;
  for (auto& c : in) inPointers.push_back(c.data());
  for (auto& c : out) outPointers.push_back(c.data());
  const std::size_t sourceFrames = source_.size() / 2;

  using Clock = std::chrono::steady_clock;
  // 512 frames at 44100 Hz are about 11.6 ms per block.
  const auto blockTime =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kBlock / rate_));
  auto next = Clock::now();
  while (running_) {
    for (int i = 0; i < kBlock; ++i) {
      float left = 0.0f, right = 0.0f;
      // With an empty source, left and right stay zero and the plug-in processes silence.
      if (sourceFrames > 0) {
        left = source_[position_ * 2];
        right = source_[position_ * 2 + 1];
        // Wrapping after the last frame loops the source, and each wrap is counted for TimesRound.
        if (++position_ == sourceFrames) {
          position_ = 0;
          timesRound_.fetch_add(1);
        }
      }
      if (inputs > 0) in[0][static_cast<std::size_t>(i)] = left;
      if (inputs > 1) in[1][static_cast<std::size_t>(i)] = right;
    }
    plugin_.ProcessFloat(inPointers.data(), outPointers.data(), kBlock);
    // A plug-in with one output plays on both sides.
    if (outputs == 1) out[1] = out[0];
    if (pcm_ != nullptr) {
      if (!WriteToDevice(outPointers.data())) {
        CloseDevice();
        // Silent pacing then starts from now, not from a deadline that may lie far in the past.
        next = Clock::now();
      }
    }
    // With a device, the blocking write has already taken about a block's time. Without one, the
    // thread sleeps until the next block boundary.
    if (pcm_ == nullptr) {
      next += blockTime;
      const auto now = Clock::now();
      // Far behind (the machine stalled): start the pace afresh rather than race.
      if (now - next > std::chrono::milliseconds(500)) next = now;
      std::this_thread::sleep_until(next);
    }
    framesPlayed_.fetch_add(kBlock);
  }
}

}  // namespace tessaro::cli
