/*
 * Plain C++ reference kernels, and the run-time choice among the kernel families. The single and
 * pair references keep one accumulator per sum and add each product in index order.
 * FIRKernelSupported asks the processor for AVX2 and FMA through the compiler's cpu-feature
 * builtin, and FIRBestKernel builds on it. The four getters hand their type's scalar, SSE2 and
 * AVX2 overloads to Pick, which returns the one for the requested family.
 */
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
void DotPairScalar(const T* a0, const T* b0, const T* a1, const T* b1, int n, T* y0, T* y1) noexcept {
  // Neither accumulator touches the other, so each sum goes through the same additions as
  // FIRDotScalar on its own arrays.
  T sum0 = 0, sum1 = 0;
  for (int i = 0; i < n; ++i) {
    sum0 += a0[i] * b0[i];
    sum1 += a1[i] * b1[i];
  }
  *y0 = sum0;
  *y1 = sum1;
}

}  // namespace

void FIRDotPairScalar(const double* a0, const double* b0, const double* a1, const double* b1, int n,
                      double* y0, double* y1) noexcept {
  DotPairScalar(a0, b0, a1, b1, n, y0, y1);
}

void FIRDotPairScalar(const float* a0, const float* b0, const float* a1, const float* b1, int n, float* y0,
                      float* y1) noexcept {
  DotPairScalar(a0, b0, a1, b1, n, y0, y1);
}

bool FIRKernelSupported(FIRKernelIsa isa) noexcept {
  switch (isa) {
    case FIRKernelIsa::kScalar:
    case FIRKernelIsa::kSSE2:  // part of x86-64 itself
      return true;
    case FIRKernelIsa::kAVX2:
      // The AVX2 kernels also issue FMA instructions, so both features are needed; lacking either,
      // the family counts as unsupported.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }
  return false;
}

FIRKernelIsa FIRBestKernel() noexcept {
  // kScalar is never returned, since SSE2 is always supported.
  return FIRKernelSupported(FIRKernelIsa::kAVX2) ? FIRKernelIsa::kAVX2 : FIRKernelIsa::kSSE2;
}

namespace {

// The kernel of the family, or of the best supported one.
template <typename Kernel>
Kernel Pick(FIRKernelIsa isa, Kernel scalar, Kernel sse2, Kernel avx2) noexcept {
  // An unsupported request, such as kAVX2 on a processor without FMA, is replaced by
  // FIRBestKernel's choice, kSSE2 in that case, and the switch then returns the sse2 pointer.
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
  // The explicit template argument fixes the function-pointer type, which selects the double
  // overload of each kernel name.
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
