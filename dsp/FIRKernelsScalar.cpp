#include <cstddef>

#include "dsp/FIRKernels.h"

namespace tessaro {

// The reference: one accumulator, strictly left to right.
double FIRDotScalar(const double* a, const double* b, int n) noexcept {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float FIRDotScalar(const float* a, const float* b, int n) noexcept {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

namespace {

// Two references side by side, each in the single reference's order.
template <typename T>
FIRDotPairResult<T> DotPairScalar(const T* a0, const T* b0, const T* a1, const T* b1, int n) noexcept {
  T y0 = 0, y1 = 0;
  for (int i = 0; i < n; ++i) {
    y0 += a0[i] * b0[i];
    y1 += a1[i] * b1[i];
  }
  return {y0, y1};
}

}  // namespace

FIRDotPairResult<double> FIRDotPairScalar(const double* a0, const double* b0, const double* a1, const double* b1,
                                          int n) noexcept {
  return DotPairScalar(a0, b0, a1, b1, n);
}

FIRDotPairResult<float> FIRDotPairScalar(const float* a0, const float* b0, const float* a1, const float* b1,
                                         int n) noexcept {
  return DotPairScalar(a0, b0, a1, b1, n);
}

bool FIRKernelSupported(FIRKernelIsa isa) noexcept {
  switch (isa) {
    case FIRKernelIsa::kScalar:
    case FIRKernelIsa::kSSE2:  // part of x86-64 itself
      return true;
    case FIRKernelIsa::kAVX2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }
  return false;
}

FIRKernelIsa FIRBestKernel() noexcept {
  return FIRKernelSupported(FIRKernelIsa::kAVX2) ? FIRKernelIsa::kAVX2 : FIRKernelIsa::kSSE2;
}

namespace {

// The kernel of the family, or of the best supported one.
template <typename Kernel>
Kernel Pick(FIRKernelIsa isa, Kernel scalar, Kernel sse2, Kernel avx2) noexcept {
  if (!FIRKernelSupported(isa)) isa = FIRBestKernel();
  switch (isa) {
    case FIRKernelIsa::kScalar:
      return scalar;
    case FIRKernelIsa::kSSE2:
      return sse2;
    case FIRKernelIsa::kAVX2:
      return avx2;
  }
  return scalar;
}

}  // namespace

FIRDotDouble FIRDotKernelDouble(FIRKernelIsa isa) noexcept {
  return Pick<FIRDotDouble>(isa, &FIRDotScalar, &FIRDotSSE2, &FIRDotAVX2);
}

FIRDotFloat FIRDotKernelFloat(FIRKernelIsa isa) noexcept {
  return Pick<FIRDotFloat>(isa, &FIRDotScalar, &FIRDotSSE2, &FIRDotAVX2);
}

FIRDotPairDouble FIRDotPairKernelDouble(FIRKernelIsa isa) noexcept {
  return Pick<FIRDotPairDouble>(isa, &FIRDotPairScalar, &FIRDotPairSSE2, &FIRDotPairAVX2);
}

FIRDotPairFloat FIRDotPairKernelFloat(FIRKernelIsa isa) noexcept {
  return Pick<FIRDotPairFloat>(isa, &FIRDotPairScalar, &FIRDotPairSSE2, &FIRDotPairAVX2);
}

}  // namespace tessaro
