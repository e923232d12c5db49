// The floating-point mode of the audio block: denormals flushed to zero on
// input and output, every exception masked, rounding toward zero. The guard
// gives the caller its mode back exactly as it was, sticky exception flags
// included: they are the host's, and some hosts read them.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace tessaro {

class ScopedBlockFloatingPointMode {
 public:
#if defined(__x86_64__) || defined(__i386__)
  static constexpr unsigned kBlockMode = 0xFFC0;
  ScopedBlockFloatingPointMode() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(kBlockMode); }
  ~ScopedBlockFloatingPointMode() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#else
  ScopedBlockFloatingPointMode() noexcept {}
#endif
 public:
  ScopedBlockFloatingPointMode(const ScopedBlockFloatingPointMode&) = delete;
  ScopedBlockFloatingPointMode& operator=(const ScopedBlockFloatingPointMode&) = delete;
};

// Set-up arithmetic (filter designs, coefficients, gains) in the default
// mode, whichever thread runs it: a value made on the audio thread, inside a
// block, comes out bit for bit as it does on the host's thread.
class ScopedSetupFloatingPointMode {
 public:
#if defined(__x86_64__) || defined(__i386__)
  static constexpr unsigned kSetupMode = 0x1F80;  // every exception masked, round to nearest
  ScopedSetupFloatingPointMode() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(kSetupMode); }
  ~ScopedSetupFloatingPointMode() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#else
  ScopedSetupFloatingPointMode() noexcept {}
#endif
 public:
  ScopedSetupFloatingPointMode(const ScopedSetupFloatingPointMode&) = delete;
  ScopedSetupFloatingPointMode& operator=(const ScopedSetupFloatingPointMode&) = delete;
};

// Whatever a host call does to the floating-point control register (the
// block's own mode, flags raised by the sample conversions around it), the
// host gets its register back exactly as it handed it over.
class ScopedFloatingPointRestore {
 public:
#if defined(__x86_64__) || defined(__i386__)
  ScopedFloatingPointRestore() noexcept : saved_(_mm_getcsr()) {}
  ~ScopedFloatingPointRestore() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#else
  ScopedFloatingPointRestore() noexcept {}
#endif
 public:
  ScopedFloatingPointRestore(const ScopedFloatingPointRestore&) = delete;
  ScopedFloatingPointRestore& operator=(const ScopedFloatingPointRestore&) = delete;
};

}  // namespace tessaro
