// Built with the common flags of the library; only these functions may use
// AVX2/FMA instructions, and only after FIRKernelSupported said so.
#include <immintrin.h>

#include "dsp/FIRKernels.h"

namespace tessaro {

// Eight doubles per round go to two independent FMA chains, acc0 taking elements i..i+3 and acc1
// i+4..i+7, so one chain's latency overlaps the other's. For n = 13 the loop covers 0..7, the
// four-wide step 8..11 (into acc0 only), and the scalar tail element 12.
__attribute__((target("avx2,fma"))) double FIRDotAVX2(const double* a, const double* b, int n) noexcept {
  __m256d acc0 = _mm256_setzero_pd();
  __m256d acc1 = _mm256_setzero_pd();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    acc0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), acc0);
    acc1 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4), acc1);
  }
  // Fewer than eight elements remain here, so at most one four-wide step fits; the pair kernel
  // puts its leftover block into p0 and q0 in the same way, which keeps the two in step.
  if (i + 4 <= n) {
    acc0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), acc0);
    i += 4;
  }
  // The fold order is fixed: lanes add across the two accumulators, then the low half onto the
  // high half, then the two remaining lanes, giving (l0 + l2) + (l1 + l3); the pair kernel repeats
  // exactly this order.
  const __m256d acc = _mm256_add_pd(acc0, acc1);
  __m128d half = _mm_add_pd(_mm256_castpd256_pd128(acc), _mm256_extractf128_pd(acc, 1));
  half = _mm_add_sd(half, _mm_unpackhi_pd(half, half));
  double sum = _mm_cvtsd_f64(half);
  // Each tail product is fused into the running sum with one rounding, as the vector FMAs were;
  // for n below 4 the vectors stay zero and only this loop contributes.
  for (; i < n; ++i) sum = __builtin_fma(a[i], b[i], sum);
  return sum;
}

__attribute__((target("avx2,fma"))) float FIRDotAVX2(const float* a, const float* b, int n) noexcept {
  __m256 acc0 = _mm256_setzero_ps();
  __m256 acc1 = _mm256_setzero_ps();
  int i = 0;
  // Sixteen floats per round, eight per accumulator; for n = 27 the loop covers 0..15, the
  // eight-wide step 16..23, and the tail 24..26.
  for (; i + 16 <= n; i += 16) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
  }
  if (i + 8 <= n) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    i += 8;
  }
  const __m256 acc = _mm256_add_ps(acc0, acc1);
  __m128 quad = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  // Floats need one more fold step than doubles: lanes 2 and 3 onto lanes 0 and 1, then lane 1
  // onto lane 0, giving (q0 + q2) + (q1 + q3).
  quad = _mm_add_ps(quad, _mm_movehl_ps(quad, quad));
  quad = _mm_add_ss(quad, _mm_shuffle_ps(quad, quad, 1));
  float sum = _mm_cvtss_f32(quad);
  for (; i < n; ++i) sum = __builtin_fmaf(a[i], b[i], sum);
  return sum;
}

// The pair kernels run both single kernels' accumulator chains interleaved
// (four independent FMA chains in flight instead of two) and fold the two
// sums together; each sum sees the very operations of its single kernel.
__attribute__((target("avx2,fma"))) void FIRDotPairAVX2(const double* a0, const double* b0, const double* a1,
                                                        const double* b1, int n, double* y0,
                                                        double* y1) noexcept {
  __m256d p0 = _mm256_setzero_pd(), p1 = _mm256_setzero_pd();  // sum 0
  __m256d q0 = _mm256_setzero_pd(), q1 = _mm256_setzero_pd();  // sum 1
  int i = 0;
  // Both sums advance in the same round: p0/p1 hold exactly what acc0/acc1 of FIRDotAVX2 would for
  // a0 and b0, and q0/q1 the same for a1 and b1.
  for (; i + 8 <= n; i += 8) {
    p0 = _mm256_fmadd_pd(_mm256_loadu_pd(a0 + i), _mm256_loadu_pd(b0 + i), p0);
    q0 = _mm256_fmadd_pd(_mm256_loadu_pd(a1 + i), _mm256_loadu_pd(b1 + i), q0);
    p1 = _mm256_fmadd_pd(_mm256_loadu_pd(a0 + i + 4), _mm256_loadu_pd(b0 + i + 4), p1);
    q1 = _mm256_fmadd_pd(_mm256_loadu_pd(a1 + i + 4), _mm256_loadu_pd(b1 + i + 4), q1);
  }
  if (i + 4 <= n) {
    p0 = _mm256_fmadd_pd(_mm256_loadu_pd(a0 + i), _mm256_loadu_pd(b0 + i), p0);
    q0 = _mm256_fmadd_pd(_mm256_loadu_pd(a1 + i), _mm256_loadu_pd(b1 + i), q0);
    i += 4;
  }
  const __m256d p = _mm256_add_pd(p0, p1);
  const __m256d q = _mm256_add_pd(q0, q1);
  // ph and qh are each sum's low half plus high half, so the one packed add below forms ph0 + ph1
  // and qh0 + qh1 together, the same additions the single kernel makes for one sum.
  const __m128d ph = _mm_add_pd(_mm256_castpd256_pd128(p), _mm256_extractf128_pd(p, 1));
  const __m128d qh = _mm_add_pd(_mm256_castpd256_pd128(q), _mm256_extractf128_pd(q, 1));
  // [ph0 + ph1, qh0 + qh1]
  const __m128d both = _mm_add_pd(_mm_unpacklo_pd(ph, qh), _mm_unpackhi_pd(ph, qh));
  double sum0 = _mm_cvtsd_f64(both);
  // The upper lane of both holds the second sum; unpackhi moves it to lane 0 for the scalar read.
  double sum1 = _mm_cvtsd_f64(_mm_unpackhi_pd(both, both));
  // Both tails share the index because the two dot products share n.
  for (; i < n; ++i) {
    sum0 = __builtin_fma(a0[i], b0[i], sum0);
    sum1 = __builtin_fma(a1[i], b1[i], sum1);
  }
  *y0 = sum0;
  *y1 = sum1;
}

__attribute__((target("avx2,fma"))) void FIRDotPairAVX2(const float* a0, const float* b0, const float* a1,
                                                        const float* b1, int n, float* y0,
                                                        float* y1) noexcept {
  __m256 p0 = _mm256_setzero_ps(), p1 = _mm256_setzero_ps();
  __m256 q0 = _mm256_setzero_ps(), q1 = _mm256_setzero_ps();
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    p0 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + i), _mm256_loadu_ps(b0 + i), p0);
    q0 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + i), _mm256_loadu_ps(b1 + i), q0);
    p1 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + i + 8), _mm256_loadu_ps(b0 + i + 8), p1);
    q1 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + i + 8), _mm256_loadu_ps(b1 + i + 8), q1);
  }
  if (i + 8 <= n) {
    p0 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + i), _mm256_loadu_ps(b0 + i), p0);
    q0 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + i), _mm256_loadu_ps(b1 + i), q0);
    i += 8;
  }
  const __m256 p = _mm256_add_ps(p0, p1);
  const __m256 q = _mm256_add_ps(q0, q1);
  const __m128 pq = _mm_add_ps(_mm256_castps256_ps128(p), _mm256_extractf128_ps(p, 1));
  const __m128 qq = _mm_add_ps(_mm256_castps256_ps128(q), _mm256_extractf128_ps(q, 1));
  // [pq0 + pq2, pq1 + pq3, qq0 + qq2, qq1 + qq3]
  const __m128 halves = _mm_add_ps(_mm_movelh_ps(pq, qq), _mm_movehl_ps(qq, pq));
  // The two shuffles set halves lanes 0 and 2 against lanes 1 and 3, so lane 0 ends as (pq0 + pq2)
  // + (pq1 + pq3) and lane 1 as (qq0 + qq2) + (qq1 + qq3), the single kernel's order for each sum.
  const __m128 both = _mm_add_ps(_mm_shuffle_ps(halves, halves, _MM_SHUFFLE(2, 0, 2, 0)),
                                 _mm_shuffle_ps(halves, halves, _MM_SHUFFLE(3, 1, 3, 1)));
  float sum0 = _mm_cvtss_f32(both);
  // Shuffle 1,1,1,1 broadcasts lane 1, the second sum, so it can be read as a scalar.
  float sum1 = _mm_cvtss_f32(_mm_shuffle_ps(both, both, _MM_SHUFFLE(1, 1, 1, 1)));
  for (; i < n; ++i) {
    sum0 = __builtin_fmaf(a0[i], b0[i], sum0);
    sum1 = __builtin_fmaf(a1[i], b1[i], sum1);
  }
  *y0 = sum0;
  *y1 = sum1;
}

}  // namespace tessaro
