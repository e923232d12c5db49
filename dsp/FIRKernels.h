// Dot-product kernels behind the FIR resamplers: one plain C++ reference and
// vector forms for SSE2 and AVX2/FMA, chosen at run time from what the
// processor offers. Every kernel sums the same products; only the order of the
// additions (and, with FMA, the rounding of each product) differs, so results
// agree to within the rounding error bound of an n-term dot product.
// The pair kernels compute two dot products of the same length in one loop
// (the two phases of an upsampling stage, or the left and right channel of a
// downsampling stage): each of the two sums is formed in exactly the order,
// and with exactly the roundings, of the single kernel of its family, so a
// pair result equals two single calls bit for bit.
#pragma once

namespace tessaro {

enum class FIRKernelIsa { kScalar, kSSE2, kAVX2 };

// sum_{i < n} a[i] * b[i]. Pointers need no alignment; n may be 0.
using FIRDotDouble = double (*)(const double* a, const double* b, int n) noexcept;
using FIRDotFloat = float (*)(const float* a, const float* b, int n) noexcept;

double FIRDotScalar(const double* a, const double* b, int n) noexcept;
float FIRDotScalar(const float* a, const float* b, int n) noexcept;
double FIRDotSSE2(const double* a, const double* b, int n) noexcept;
float FIRDotSSE2(const float* a, const float* b, int n) noexcept;
// Call only when FIRKernelSupported(FIRKernelIsa::kAVX2).
double FIRDotAVX2(const double* a, const double* b, int n) noexcept;
float FIRDotAVX2(const float* a, const float* b, int n) noexcept;

// *y0 = sum_{i < n} a0[i] * b0[i] and *y1 = sum_{i < n} a1[i] * b1[i]. The
// sums go out through pointers rather than a returned pair: a returned pair
// of doubles is packed for a 16-byte store through the stack, whose load
// stalls on the two 8-byte stores before it. Input pointers need no
// alignment and may alias each other; n may be 0.
using FIRDotPairDouble = void (*)(const double* a0, const double* b0, const double* a1, const double* b1,
                                  int n, double* y0, double* y1) noexcept;
using FIRDotPairFloat = void (*)(const float* a0, const float* b0, const float* a1, const float* b1, int n,
                                 float* y0, float* y1) noexcept;

void FIRDotPairScalar(const double* a0, const double* b0, const double* a1, const double* b1, int n,
                      double* y0, double* y1) noexcept;
void FIRDotPairScalar(const float* a0, const float* b0, const float* a1, const float* b1, int n, float* y0,
                      float* y1) noexcept;
void FIRDotPairSSE2(const double* a0, const double* b0, const double* a1, const double* b1, int n, double* y0,
                    double* y1) noexcept;
void FIRDotPairSSE2(const float* a0, const float* b0, const float* a1, const float* b1, int n, float* y0,
                    float* y1) noexcept;
// Call only when FIRKernelSupported(FIRKernelIsa::kAVX2).
void FIRDotPairAVX2(const double* a0, const double* b0, const double* a1, const double* b1, int n, double* y0,
                    double* y1) noexcept;
void FIRDotPairAVX2(const float* a0, const float* b0, const float* a1, const float* b1, int n, float* y0,
                    float* y1) noexcept;

// Whether this processor can run the kernel family. Any thread; never allocates.
bool FIRKernelSupported(FIRKernelIsa isa) noexcept;
// The fastest family this processor runs. Any thread; never allocates.
FIRKernelIsa FIRBestKernel() noexcept;
// The kernels of a family; an unsupported family gives the best supported one.
FIRDotDouble FIRDotKernelDouble(FIRKernelIsa isa) noexcept;
FIRDotFloat FIRDotKernelFloat(FIRKernelIsa isa) noexcept;
FIRDotPairDouble FIRDotPairKernelDouble(FIRKernelIsa isa) noexcept;
FIRDotPairFloat FIRDotPairKernelFloat(FIRKernelIsa isa) noexcept;

}  // namespace tessaro
