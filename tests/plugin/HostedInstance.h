// One plug-in instance as a host reaches it (dispatcher, parameters, chunks,
// process): either the built plug-in through the host library, or one made
// in this process, whose editor side a test can also drive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/vst2.h"
#include "plugin/Tessaro_v2.h"
#include "tests/plugin/PluginFixture.h"

namespace tessaro::testing {

// Wraps one effect so that every test call goes through the AEffect function pointers, just as a
// host's calls would. There are two ways to make one. Loaded keeps the plug-in in loaded_, and its
// effect pointer comes from that object. InProcess owns a Tessaro_v2 in plug_ and brings it up
// itself through the dispatcher. Afterwards both kinds are used the same way, through e_.
class HostedInstance {
 public:
  // Returns null when LoadPlugin fails. Start runs before e_ is taken from the loaded plug-in, so
  // e_ is only set on an instance that has been started.
  static std::unique_ptr<HostedInstance> Loaded(double rate, int block) {
    auto instance = std::unique_ptr<HostedInstance>(new HostedInstance);
    host::HostOptions options;
    options.sampleRate = rate;
    options.blockSize = block;
    instance->loaded_ = LoadPlugin(options);
    if (!instance->loaded_) return nullptr;
    instance->loaded_->Start();
    instance->e_ = instance->loaded_->effect();
    return instance;
  }
  // Brings the instance up in host order: open, sample rate (passed as the float argument), block
  // size (passed as the value), then mains on (value 1). All of this goes through the dispatcher,
  // so these steps run the same code path a host would use.
  static std::unique_ptr<HostedInstance> InProcess(double rate, int block) {
    auto instance = std::unique_ptr<HostedInstance>(new HostedInstance);
    instance->plug_ = std::make_unique<Tessaro_v2>(&QuietHost);
    instance->e_ = instance->plug_->Effect();
    instance->Dispatch(vst2::effOpen);
    instance->Dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    instance->Dispatch(vst2::effSetBlockSize, 0, block);
    instance->Dispatch(vst2::effMainsChanged, 0, 1);
    return instance;
  }
  // The instance made here; null for the built plug-in.
  Tessaro_v2* Editor() const { return plug_.get(); }

  // Passes the effect itself as the first argument. The defaults of zero and null cover opcodes
  // that ignore the other arguments.
  std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                         void* ptr = nullptr, float opt = 0.0f) {
    return e_->dispatcher(e_, opcode, index, value, ptr, opt);
  }
  // Copies the text into a NUL-terminated buffer of its own, because the dispatcher takes a
  // mutable pointer. Any nonzero reply counts as accepted.
  bool Text(int index, const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return Dispatch(vst2::effString2Parameter, index, 0, buffer.data()) != 0;
  }
  void SetParameter(int index, float normalised) { e_->setParameter(e_, index, normalised); }
  // Reads the normalised value and treats anything above one half as on.
  bool Switch(int index) { return e_->getParameter(e_, index) > 0.5f; }
  // effGetChunk: the program chunk, or the bank; empty when refused.
  std::vector<std::uint8_t> GetChunk(bool program) {
    void* data = nullptr;
    const std::intptr_t size = Dispatch(vst2::effGetChunk, program ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {bytes, bytes + size};
  }
  // The chunk is taken by value so that data() gives a mutable pointer. The call counts as a
  // success only when the dispatcher replies with exactly 1.
  bool SetChunk(std::vector<std::uint8_t> chunk, bool program) {
    return Dispatch(vst2::effSetChunk, program ? 1 : 0, static_cast<std::intptr_t>(chunk.size()),
                    chunk.data()) == 1;
  }
  void SetProgram(int slot) { Dispatch(vst2::effSetProgram, 0, slot); }
  // Reads initialDelay straight from the effect, with no dispatcher call in between.
  int Latency() const { return e_->initialDelay; }
  void Process(double** in, double** out, int frames) { e_->processDoubleReplacing(e_, in, out, frames); }

 private:
  HostedInstance() = default;
  // Answers 2400 to audioMasterVersion and 0 to every other opcode, so an in-process instance's
  // other requests to its host get zero back.
  static std::intptr_t QuietHost(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    return opcode == vst2::audioMasterVersion ? 2400 : 0;
  }
  // Only one of loaded_ and plug_ is set; the other stays null.
  std::unique_ptr<host::Plugin> loaded_;
  std::unique_ptr<Tessaro_v2> plug_;
  AEffect* e_ = nullptr;
};

}  // namespace tessaro::testing
