/*
 * Implements the plug-in base: it sizes the parameter, program and channel storage from a config,
 * keeps a host view of parameter values, and reads and writes the parameter and program chunks. A
 * HostOperation raises operations_ for its lifetime, and the last one to end publishes the view
 * under mutex_ and sends any display update that was deferred meanwhile. Process calls publish
 * changed values only while that count is zero. Program recall and bank restore load state without
 * holding the lock across steps, and call GiveWayToAudio between steps. Editor pushes reach the
 * controls directly when access is granted; otherwise they go into a 64-bit mask that
 * ShowChangedParameters drains.
 */
#include "core/IPlugBase.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Trace.h"

namespace tessaro {

using Lock = std::lock_guard<PluginMutex>;

IPlugBase::IPlugBase(const IPlugConfig& config)
    : uniqueId_(config.uniqueId),
      manufacturerId_(config.manufacturerId),
      version_(config.version),
      usesChunks_(config.usesChunks),
      isInstrument_(config.isInstrument),
      usesMidi_(config.usesMidi),
      latency_(config.latency),
      hostParams_(config.hostParams),
      internalParams_(config.internalParams),
      params_(static_cast<std::size_t>(config.hostParams + config.internalParams)),
      programs_(static_cast<std::size_t>(config.programs)),
      view_(std::make_unique<ViewEntry[]>(static_cast<std::size_t>(config.hostParams + config.internalParams))) {
  CopyText(effectName_, config.effectName, sizeof effectName_);
  CopyText(productName_, config.productName, sizeof productName_);
  CopyText(vendorName_, config.vendorName, sizeof vendorName_);
  TESSARO_TRACE("%s:%s", effectName_, vendorName_);

  // "1-1 2-2": pairs of input-output counts separated by blanks.
  int maxIn = 0, maxOut = 0;
  // Each blank-separated token is scanned in turn, and a token that is not two numbers is skipped.
  // For example, "1-1 2-2" yields configs {1,1} and {2,2}, with maxIn and maxOut both 2.
  for (const char* p = config.ioString; p && *p;) {
    int in = 0, out = 0;
    if (std::sscanf(p, "%d-%d", &in, &out) == 2) {
      ioConfigs_.push_back({in, out});
      maxIn = std::max(maxIn, in);
      maxOut = std::max(maxOut, out);
    }
    p = std::strchr(p, ' ');
    if (p) ++p;
  }
  // The pointer arrays are sized to the widest config, and each channel's entry points into them,
  // so these vectors must never reallocate afterwards.
  inputPtrs_.assign(static_cast<std::size_t>(maxIn), nullptr);
  outputPtrs_.assign(static_cast<std::size_t>(maxOut), nullptr);
  inputs_.resize(inputPtrs_.size());
  outputs_.resize(outputPtrs_.size());
  for (std::size_t i = 0; i < inputs_.size(); ++i) inputs_[i].entry = &inputPtrs_[i];
  for (std::size_t i = 0; i < outputs_.size(); ++i) outputs_[i].entry = &outputPtrs_[i];
}

IPlugBase::~IPlugBase() = default;

void IPlugBase::ResetProcessing() { Lock lock(mutex_); }

void IPlugBase::ParameterChanged(int, int) { Lock lock(mutex_); }

// Output o copies input o for frames samples, and outputs past the input count are zeroed. For
// example, with 1 in and 2 out, output 1 is silent. Each pointer must address at least frames
// samples.
void IPlugBase::ProcessBlock(double** inputs, double** outputs, int frames) noexcept {
  const int nIn = NumInputChannels();
  for (int o = 0; o < NumOutputChannels(); ++o) {
    if (o < nIn)
      std::copy_n(inputs[o], frames, outputs[o]);
    else
      std::fill_n(outputs[o], frames, 0.0);
  }
}

void IPlugBase::EditorOpened() {}
void IPlugBase::EditorClosed() {}
void IPlugBase::ReservedHook1() {}
void IPlugBase::ActivationChanged(bool) { Lock lock(mutex_); }
// The base passes every incoming message straight to the host's MIDI output.
void IPlugBase::HandleMidiMessage(const IMidiMsg& message) { SendMidi(message); }
void IPlugBase::HandleSysEx(const ISysEx&) {}

// It clears the name when a buffer is given, and false reports that no name exists.
bool IPlugBase::MidiKeyName(int, char* name) {
  if (name) name[0] = '\0';
  return false;
}

bool IPlugBase::SaveState(IStateChunk& chunk) { return SerializeParams(chunk); }

int IPlugBase::LoadState(const IStateChunk& chunk, int position) { return UnserializeParams(chunk, position); }

// Parameters are compared in order against doubles read from position. A failed read fails the
// match. Values are compared as floats within 1e-5, so 0.5 and 0.500001 count as equal.
bool IPlugBase::StateMatches(const IStateChunk& reference, int position) {
  for (const IParameter& param : params_) {
    double stored = 0.0;
    position = reference.GetDouble(&stored, position);
    if (position < 0) return false;
    if (std::fabs(static_cast<float>(param.Value()) - static_cast<float>(stored)) >= 1e-5f) return false;
  }
  return true;
}

void IPlugBase::EditorResized() {}
void IPlugBase::EditorLayoutChanged(int, double, double) {}
int IPlugBase::ReservedHook2() { return 0; }
void IPlugBase::HostIdentified() {}
void IPlugBase::ReservedHook3() {}

// The operation is counted before the lock is taken, so a process call cannot publish in between.
// The host is told outside the lock, and the operation's end at scope exit republishes the view if
// it is the last one open.
void IPlugBase::SetParameterFromEditor(int index, double normalised) {
  IParameter* param = GetParam(index);
  if (!param) return;
  HostOperation operation(*this);
  {
    Lock lock(mutex_);
    param->Set(param->FromNormalised(normalised));
    // A host reads the value back from inside its automation callback.
    PublishHostValue(index);
  }
  HostAutomate(index, normalised);
  ParameterChanged(index, kSourceEditor);
}

bool IPlugBase::IsRenderingOffline() { return false; }
int IPlugBase::HostId() { return hostId_; }
int IPlugBase::PluginApi() { return apiCode_; }
void IPlugBase::InitForHost() {}

// Under the lock, every parameter's normalised value goes to the new editor before drawing is
// bound. A null editor simply detaches.
void IPlugBase::AttachEditor(IEditorLink* editor) {
  Lock lock(mutex_);
  editor_ = editor;
  if (!editor_) return;
  editor_->PrepareDraw();
  for (int i = 0; i < NumParams(); ++i) editor_->SetParameterFromPlug(i, params_[i].Normalised(), true);
  editor_->BindDrawing();
}

// latency_ itself is always updated; only the host-visible copy waits for the operation.
void IPlugBase::SetReportedLatency(int samples) {
  latency_ = samples;
  // Outside every host operation (before the first, or a change the engine
  // makes by itself) the figure is complete and goes to the host at once;
  // within one, the operation's end publishes it with everything else.
  if (latencyView_ && (!HostViewPublished() || operations_.load(std::memory_order_acquire) == 0))
    std::atomic_ref<std::int32_t>(*latencyView_).store(samples, std::memory_order_release);
}
bool IPlugBase::SendSystemExclusive(const ISysEx&) { return false; }

// When ControlAccess converts to true, the controls are set directly; otherwise the index is
// marked for the editor's next tick.
void IPlugBase::PushToEditor(int index, double value, bool normalised) {
  if (!editor_ || !IsValidParam(index)) return;
  if (ControlAccess access(editor_); access) {
    editor_->SetParameterFromPlug(index, value, normalised);
    return;
  }
  MarkParameterForEditor(index);
}

void IPlugBase::MarkParameterForEditor(int index) {
  // Only the first 64 parameters can wait for the editor (this one has 28).
  if (index >= 0 && index < 64) paramsToShow_.fetch_or(std::uint64_t{1} << index, std::memory_order_relaxed);
}

// The exchange clears the mask in one step, so marks set during the drain wait for the next call.
// countr_zero picks the lowest bit, and marked &= marked - 1 clears it; for example, 0b1010 shows
// index 1 and then index 3. If the editor goes away, the remaining marks are dropped.
void IPlugBase::ShowChangedParameters() {
  std::uint64_t marked = paramsToShow_.exchange(0, std::memory_order_relaxed);
  while (marked && editor_) {
    const int index = std::countr_zero(marked);
    marked &= marked - 1;
    editor_->SetParameterFromPlug(index, params_[index].Value(), false);
  }
}

// The count rises before the operation's first hold of the lock, which stops process calls from
// publishing a half-loaded state.
IPlugBase::HostOperation::HostOperation(IPlugBase& plug) : plug_(plug) {
  plug_.operations_.fetch_add(1, std::memory_order_acq_rel);
}

IPlugBase::HostOperation::~HostOperation() { End(); }

// open_ makes a second End, for example the destructor's after an explicit End, do nothing. It
// returns false when other operations remain open.
bool IPlugBase::HostOperation::End() {
  if (!open_) return false;
  open_ = false;
  {
    Lock lock(plug_.mutex_);
    // Under the lock, so that no process call publishes between the count
    // reaching zero and this publication, and no step of another operation
    // starts in between.
    if (plug_.operations_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    plug_.PublishHostView();
  }
  // The display update calls the host, so it runs after the lock is released. The exchange lets
  // only one ending operation send it.
  if (plug_.displayUpdatePending_.exchange(false, std::memory_order_acq_rel)) plug_.HostUpdateDisplay();
  return true;
}

// It returns true when the update was deferred to an operation's end. After setting the flag it
// checks the count again: if the count is zero and the flag is still set, it takes the flag back
// and returns false so the caller updates now. If End already took the flag, End sends the update.
bool IPlugBase::DeferDisplayUpdate() {
  if (operations_.load(std::memory_order_acquire) == 0) return false;
  displayUpdatePending_.store(true, std::memory_order_release);
  // The operation may have ended meanwhile, without seeing the flag.
  return !(operations_.load(std::memory_order_acquire) == 0 &&
           displayUpdatePending_.exchange(false, std::memory_order_acq_rel));
}

// The text is a plain buffer, so formatting it and clearing textStale need the plug-in lock.
void IPlugBase::PublishHostValue(int index) {
  if (!IsValidParam(index)) return;
  IParameter& param = params_[index];
  ViewEntry& entry = view_[static_cast<std::size_t>(index)];
  entry.value.store(param.Value(), std::memory_order_release);
  entry.normalised.store(param.Normalised(), std::memory_order_release);
  param.DisplayTextFor(param.Value(), false, entry.text, sizeof entry.text, true);
  entry.textStale = false;
}

// viewPublished_ is set last with release ordering, so a reader that sees it also sees the values
// and the latency stored before it.
void IPlugBase::PublishHostView() {
  for (int i = 0; i < NumParams(); ++i) PublishHostValue(i);
  if (latencyView_) std::atomic_ref<std::int32_t>(*latencyView_).store(latency_, std::memory_order_release);
  viewPublished_.store(true, std::memory_order_release);
}

// It does nothing before the first publication or during an operation. Unchanged values are
// skipped. Moved values only mark their text stale, because formatting is left to HostViewText.
void IPlugBase::PublishFromProcess() noexcept {
  if (!viewPublished_.load(std::memory_order_relaxed) || operations_.load(std::memory_order_acquire) != 0) return;
  for (int i = 0; i < NumParams(); ++i) {
    ViewEntry& entry = view_[static_cast<std::size_t>(i)];
    const double now = params_[i].Value();
    if (entry.value.load(std::memory_order_relaxed) == now) continue;
    entry.value.store(now, std::memory_order_release);
    entry.normalised.store(params_[i].Normalised(), std::memory_order_release);
    entry.textStale = true;
  }
}

// Until the first publication, the live value is read under the lock instead of the view.
double IPlugBase::HostViewValue(int index) {
  if (!IsValidParam(index)) return 0.0;
  if (!HostViewPublished()) {
    // Before the host's first operation: nothing else runs yet.
    Lock lock(mutex_);
    return params_[index].Value();
  }
  return view_[static_cast<std::size_t>(index)].value.load(std::memory_order_acquire);
}

double IPlugBase::HostViewNormalised(int index) {
  if (!IsValidParam(index)) return 0.0;
  if (!HostViewPublished()) {
    Lock lock(mutex_);
    return params_[index].Normalised();
  }
  return view_[static_cast<std::size_t>(index)].normalised.load(std::memory_order_acquire);
}

// The text is read under the lock because it is neither atomic nor formatted by process calls.
void IPlugBase::HostViewText(int index, char* text, std::size_t capacity) {
  if (!IsValidParam(index) || !text || capacity == 0) return;
  Lock lock(mutex_);
  ViewEntry& entry = view_[static_cast<std::size_t>(index)];
  // A value a process call moved is written out here, unless an operation
  // is under way: then the last published text stands until it ends.
  if (!HostViewPublished() || (entry.textStale && operations_.load(std::memory_order_acquire) == 0))
    PublishHostValue(index);
  CopyText(text, entry.text, capacity);
}

namespace {
// The flag is per thread, so one thread's off-lock load does not change GiveWayToAudio on another
// thread.
thread_local bool tLoadingOffLock = false;
}  // namespace

bool IPlugBase::LoadingOffLock() { return tLoadingOffLock; }

// The previous flag is saved and restored, so scopes nest correctly on one thread.
IPlugBase::LoadOffLockScope::LoadOffLockScope(bool offLock) : previous_(tLoadingOffLock) { tLoadingOffLock = offLock; }
IPlugBase::LoadOffLockScope::~LoadOffLockScope() { tLoadingOffLock = previous_; }

// It returns at once unless this thread is loading off the lock. Otherwise it runs the test hook,
// then yields until no process call is waiting or 1 ms has passed.
void IPlugBase::GiveWayToAudio() const {
  if (!LoadingOffLock()) return;
  if (betweenLoadSteps_) betweenLoadSteps_();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  while (audioWaiting_.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
}

// Every parameter is marked. For example, 28 parameters give (1 << 28) - 1, bits 0 to 27. From 64
// up the full mask is used, since shifting by 64 is undefined.
void IPlugBase::RedrawParameterControls() {
  if (!editor_) return;
  paramsToShow_.fetch_or(NumParams() >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << NumParams()) - 1,
                         std::memory_order_relaxed);
  if (ControlAccess access(editor_); access) ShowChangedParameters();
}

void IPlugBase::ReservedHook4() {}
void IPlugBase::ProgramChangedByHost() {}

// An unchanged size reallocates nothing, and a negative size gives empty scratch buffers.
void IPlugBase::SetMaxBlockSize(int frames) {
  if (frames == blockSize_) return;
  const auto n = static_cast<std::size_t>(std::max(frames, 0));
  for (IInputChannel& ch : inputs_) ch.scratch.assign(n, 0.0);
  for (IOutputChannel& ch : outputs_) ch.scratch.assign(n, 0.0);
  // The scratch buffers moved: disconnected channels must point at the new ones.
  for (IInputChannel& ch : inputs_)
    if (!ch.connected) *ch.entry = ch.scratch.data();
  for (IOutputChannel& ch : outputs_)
    if (!ch.connected) *ch.entry = ch.scratch.data();
  blockSize_ = frames;
}

// For example, 0x00010203 gives major 1, minor 2 and patch 3, so (100 + 2) * 100 + 3 = 10203.
std::int32_t IPlugBase::DecimalVersion() const {
  const std::int32_t major = (version_ >> 16) & 0xFFFF, minor = (version_ >> 8) & 0xFF, patch = version_ & 0xFF;
  return (major * 100 + minor) * 100 + patch;
}

// Each parameter is reported separately with the restore source, and each report takes the lock on
// its own.
void IPlugBase::ResetAllParameters() {
  for (int i = 0; i < NumParams(); ++i) ParameterChanged(i, kSourceRestore);
}

// A negative count matches any config. With "1-1 2-2", LegalIO(-1, 2) is true and LegalIO(1, 2) is
// false.
bool IPlugBase::LegalIO(int inputs, int outputs) const {
  bool legal = false;
  for (const IChannelIOConfig& config : ioConfigs_) {
    if ((inputs < 0 || inputs == config.inputs) && (outputs < 0 || outputs == config.outputs)) {
      legal = true;
      break;
    }
  }
  TESSARO_TRACE("%d:%d:%s", inputs, outputs, legal ? "legal" : "illegal");
  return legal;
}

bool IPlugBase::RecallProgram(int index) {
  if (!IsValidProgram(index)) return false;
  IStateChunk state;
  bool stored;
  int previous;
  bool ok = true;
  {
    Lock lock(mutex_);
    // Current before anything can call the host: a host may read the state
    // from inside its callbacks, and must find it under the new program.
    previous = currentProgram_;
    currentProgram_ = index;
    IProgramSlot& slot = programs_[index];
    stored = slot.initialized;
    if (stored) {
      state = slot.state;  // a copy: the load runs without the lock
    } else {
      slot.initialized = true;
      // The slot being named still has its old name, so it is not counted. With two "user preset"
      // slots already present, this slot becomes "user preset 3".
      const int userSlots = static_cast<int>(std::count_if(programs_.begin(), programs_.end(), [](const IProgramSlot& s) {
        return std::strstr(s.name, "user preset") != nullptr;
      }));
      std::snprintf(slot.name, sizeof slot.name, "%s %d", "user preset", userSlots + 1);
      slot.state.Clear();
      slot.bankBytes = -1;
      // An empty slot is filled from the plug-in's current state instead of being loaded.
      ok = SaveState(slot.state);
    }
  }
  // The copied state loads without the lock, and a load succeeds only when it returns a position
  // past 0.
  if (stored) ok = LoadState(state, 0) > 0;
  GiveWayToAudio();
  // The previous program is restored only if no other call has made a different program current
  // since.
  if (!ok) {
    Lock lock(mutex_);
    if (currentProgram_ == index) currentProgram_ = previous;
    return false;
  }
  {
    // The program's reactions run as one change for the audio thread.
    Lock lock(mutex_);
    ProgramChangedByHost();
  }
  GiveWayToAudio();
  RedrawParameterControls();
  return true;
}

// The live state overwrites the current slot's stored state, and a null or empty name keeps the
// old name.
void IPlugBase::ModifyCurrentPreset(const char* name) {
  Lock lock(mutex_);
  if (!IsValidProgram(currentProgram_)) return;
  IProgramSlot& slot = programs_[currentProgram_];
  TESSARO_TRACE("%d %s", currentProgram_, slot.name);
  slot.state.Clear();
  slot.bankBytes = -1;
  SaveState(slot.state);
  if (name && name[0]) CopyText(slot.name, name, sizeof slot.name);
}

// Up to count unused slots are filled in slot order, each with the current state, and the loop
// stops early when none is left. Each filled slot also adds its state as base64 to
// builtInPrograms_.
void IPlugBase::FillEmptyPrograms(const char* name, int count) {
  for (int n = 0; n < count; ++n) {
    auto slot = std::find_if(programs_.begin(), programs_.end(), [](const IProgramSlot& s) { return !s.initialized; });
    if (slot == programs_.end()) return;
    slot->initialized = true;
    CopyText(slot->name, name ? name : "Empty", sizeof slot->name);
    slot->state.Clear();
    slot->bankBytes = -1;
    SaveState(slot->state);
    builtInPrograms_.emplace_back(slot->state.ToBase64(), "");
  }
}

// The decoded byte count becomes bankBytes, so a bank stores only those bytes and not the rest of
// the size-byte buffer. builtInPrograms_ gains the text even when no slot was free.
void IPlugBase::AddProgramFromBase64(const char* name, const char* text, int size) {
  IStateChunk buffer;
  buffer.Resize(size);
  const int decoded = DecodeBase64(text, buffer.Data(), buffer.Size());
  auto slot = std::find_if(programs_.begin(), programs_.end(), [](const IProgramSlot& s) { return !s.initialized; });
  if (slot != programs_.end()) {
    slot->initialized = true;
    CopyText(slot->name, name, sizeof slot->name);
    slot->state = buffer;
    slot->bankBytes = decoded;
  }
  builtInPrograms_.emplace_back(text ? text : "", "");
}

// Each slot is written as its name, a flag byte, and then, only for initialized slots, its state
// bytes.
bool IPlugBase::SerializePresets(IStateChunk& chunk) {
  Lock lock(mutex_);
  // The current slot is written as the plug-in stands now, without storing
  // it: reading a bank changes nothing.
  IStateChunk current;
  if (IsValidProgram(currentProgram_)) SaveState(current);
  for (int i = 0; i < NumPrograms(); ++i) {
    const IProgramSlot& slot = programs_[i];
    TESSARO_TRACE("%d %s", slot.initialized, slot.name);
    chunk.PutString(slot.name);
    chunk.PutByte(slot.initialized ? 1 : 0);
    if (!slot.initialized) continue;
    if (i == currentProgram_)
      chunk.PutBytes(current.Data(), current.Size());
    else
      chunk.PutBytes(slot.state.Data(), slot.bankBytes < 0 ? slot.state.Size() : std::min(slot.bankBytes, slot.state.Size()));
  }
  return !chunk.Empty();
}

// If a read fails the loop stops, so later slots keep their contents. Each loaded slot's stored
// state is rebuilt from the live state. At the end the current program is recalled from its slot,
// and the last position, which may be -1, is returned.
int IPlugBase::UnserializePresets(const IStateChunk& chunk, int position) {
  // The slots load one by one, each taking the lock only to swap its state
  // in; the host hears of the bank once it is whole.
  bankRestorer_.store(std::this_thread::get_id());
  for (IProgramSlot& slot : programs_) {
    if (position < 0) break;
    std::string name;
    position = chunk.GetString(&name, position);
    std::uint8_t flag = 0;
    position = chunk.GetByte(&flag, position);
    bool initialized;
    {
      Lock lock(mutex_);
      CopyText(slot.name, name.c_str(), sizeof slot.name);
      // The name is copied even when the flag could not be read, but the flag changes only on a
      // good read.
      if (position >= 0) slot.initialized = flag != 0;
      initialized = slot.initialized;
      TESSARO_TRACE("%d %s", slot.initialized, slot.name);
    }
    if (position < 0) break;
    if (initialized) {
      position = LoadState(chunk, position);
      GiveWayToAudio();
      if (position > 0) {
        Lock lock(mutex_);
        slot.state.Clear();
        slot.bankBytes = -1;
        SaveState(slot.state);
      }
    }
    GiveWayToAudio();
  }
  bankRestorer_.store(std::thread::id());
  RecallProgram(currentProgram_);
  return position;
}

// The layout is the host count, internal count and resize count, then the resize values, then
// every parameter value in index order.
bool IPlugBase::SerializeParams(IStateChunk& chunk) {
  Lock lock(mutex_);
  chunk.PutInt(hostParams_);
  chunk.PutInt(internalParams_);
  chunk.PutInt(ResizeParamCount());
  for (int i = 0; i < ResizeParamCount(); ++i) chunk.PutDouble(ResizeParamValue(i));
  for (const IParameter& param : params_) {
    TESSARO_TRACE("%d %s %f", static_cast<int>(&param - params_.data()), param.Name(), param.Value());
    chunk.PutDouble(param.Value());
  }
  return !chunk.Empty();
}

// Counts read from the chunk are clamped to this plug-in's counts so that indices stay in range.
// Resize values beyond ResizeParamCount are still read, which keeps the position aligned.
int IPlugBase::UnserializeParams(const IStateChunk& chunk, int position) {
  {
    Lock lock(mutex_);
    std::int32_t host = 0, internal = 0, resize = 0;
    position = chunk.GetInt(&host, position);
    position = chunk.GetInt(&internal, position);
    position = chunk.GetInt(&resize, position);
    host = std::clamp(host, 0, hostParams_);
    internal = std::clamp(internal, 0, internalParams_);
    // Reads one value per entry; a failed read gives 0 clamped and ends the group.
    auto readGroup = [&](int count, auto&& apply) {
      for (int i = 0; i < count && position >= 0; ++i) {
        double v = 0.0;
        position = chunk.GetDouble(&v, position);
        if (position < 0) v = 0.0;
        apply(i, v);
      }
    };
    if (position >= 0) {
      readGroup(std::max(resize, 0), [&](int i, double v) {
        if (i < ResizeParamCount()) SetResizeParamClamped(i, v);
      });
      readGroup(host, [&](int i, double v) {
        params_[i].SetClamped(v);
        TESSARO_TRACE("%d %s %f", i, params_[i].Name(), params_[i].Value());
      });
      readGroup(internal, [&](int i, double v) { params_[hostParams_ + i].SetClamped(v); });
    }
  }
  // Reactions run after the lock is released; each ParameterChanged takes the lock itself.
  ResetAllParameters();
  return position;
}

// The chunk is cleared first, so the magic number is always at offset 0 and the version right
// after it.
void IPlugBase::ChunkWithHeader(IStateChunk& chunk) {
  chunk.Clear();
  chunk.PutInt(kFrameworkMagic);
  chunk.PutInt(kFrameworkVersion);
}

// A missing or unreadable magic returns 0 and leaves position unchanged. Otherwise the version is
// read 4 bytes further on, and position moves past it or becomes -1.
std::int32_t IPlugBase::VersionFromChunk(const IStateChunk& chunk, int& position) {
  std::int32_t magic = 0;
  if (chunk.GetInt(&magic, position) < 0 || magic != kFrameworkMagic) return 0;
  std::int32_t version = 0;
  const int next = chunk.GetInt(&version, position + 4);
  position = next < 0 ? -1 : next;
  return version;
}

}  // namespace tessaro
