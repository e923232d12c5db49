/*
 * SSE2 dot products for doubles and floats, in single and pair forms, built from separate
 * multiplies and adds. Each sum runs two vector accumulators over blocks of two vectors, folds
 * them in a fixed order, and finishes the elements a block cannot cover in scalar code. The pair
 * forms interleave both sums' accumulators in one loop and fold them with shared shuffles, keeping
 * for each sum exactly the additions of the matching single kernel.
 */
#include <emmintrin.h>

#include "dsp/FIRKernels.h"

namespace tessaro {

// Two vector accumulators hide the add latency; the tail runs in scalar.
double FIRDotSSE2(const double* a, const double* b, int n) noexcept {
  __m128d acc0 = _mm_setzero_pd();
  __m128d acc1 = _mm_setzero_pd();
  int i = 0;
  // Four doubles per round, two per accumulator; with n = 7 the loop covers elements 0..3 and the
  // tail 4..6. There is no half-width step as in the AVX2 kernel, so up to three elements go to
  // the tail.
  for (; i + 4 <= n; i += 4) {
    acc0 = _mm_add_pd(acc0, _mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
    acc1 = _mm_add_pd(acc1, _mm_mul_pd(_mm_loadu_pd(a + i + 2), _mm_loadu_pd(b + i + 2)));
  }
  const __m128d acc = _mm_add_pd(acc0, acc1);
  // The two lanes of acc are added low plus high, and add_sd leaves that sum in lane 0 for the
  // scalar read.
  double sum = _mm_cvtsd_f64(_mm_add_sd(acc, _mm_unpackhi_pd(acc, acc)));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float FIRDotSSE2(const float* a, const float* b, int n) noexcept {
  __m128 acc0 = _mm_setzero_ps();
  __m128 acc1 = _mm_setzero_ps();
  int i = 0;
  // Eight floats per round, four per accumulator; up to seven elements are left for the scalar
  // tail.
  for (; i + 8 <= n; i += 8) {
    acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
  }
  __m128 acc = _mm_add_ps(acc0, acc1);
  acc = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));
  // After the movehl step lanes 0 and 1 hold l0 + l2 and l1 + l3; this adds lane 1 onto lane 0,
  // giving (l0 + l2) + (l1 + l3).
  acc = _mm_add_ss(acc, _mm_shuffle_ps(acc, acc, 1));
  float sum = _mm_cvtss_f32(acc);
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// The pair kernels run both single kernels' accumulator chains interleaved
// and fold the two sums in one set of shuffles; each sum sees the very
// additions of its single kernel.
void FIRDotPairSSE2(const double* a0, const double* b0, const double* a1, const double* b1, int n, double* y0,
                    double* y1) noexcept {
  __m128d p0 = _mm_setzero_pd(), p1 = _mm_setzero_pd();  // sum 0
  __m128d q0 = _mm_setzero_pd(), q1 = _mm_setzero_pd();  // sum 1
  int i = 0;
  // p0 and p1 hold exactly what acc0 and acc1 of the single kernel would for a0 and b0, and q0 and
  // q1 the same for a1 and b1.
  for (; i + 4 <= n; i += 4) {
    p0 = _mm_add_pd(p0, _mm_mul_pd(_mm_loadu_pd(a0 + i), _mm_loadu_pd(b0 + i)));
    q0 = _mm_add_pd(q0, _mm_mul_pd(_mm_loadu_pd(a1 + i), _mm_loadu_pd(b1 + i)));
    p1 = _mm_add_pd(p1, _mm_mul_pd(_mm_loadu_pd(a0 + i + 2), _mm_loadu_pd(b0 + i + 2)));
    q1 = _mm_add_pd(q1, _mm_mul_pd(_mm_loadu_pd(a1 + i + 2), _mm_loadu_pd(b1 + i + 2)));
  }
  const __m128d p = _mm_add_pd(p0, p1);
  const __m128d q = _mm_add_pd(q0, q1);
  // [p0 + p1, q0 + q1]
  const __m128d both = _mm_add_pd(_mm_unpacklo_pd(p, q), _mm_unpackhi_pd(p, q));
  double sum0 = _mm_cvtsd_f64(both);
  // unpackhi brings the second sum down to lane 0 so it can be read as a scalar.
  double sum1 = _mm_cvtsd_f64(_mm_unpackhi_pd(both, both));
  // Both tails step the same index, since the two sums share n; each rounds its product before
  // adding it, as the single kernel's tail does.
  for (; i < n; ++i) {
    sum0 += a0[i] * b0[i];
    sum1 += a1[i] * b1[i];
  }
  *y0 = sum0;
  *y1 = sum1;
}

void FIRDotPairSSE2(const float* a0, const float* b0, const float* a1, const float* b1, int n, float* y0,
                    float* y1) noexcept {
  __m128 p0 = _mm_setzero_ps(), p1 = _mm_setzero_ps();
  __m128 q0 = _mm_setzero_ps(), q1 = _mm_setzero_ps();
  int i = 0;
  // Same split as the single float kernel: p0/p1 carry sum 0 and q0/q1 sum 1, four floats per
  // accumulator per round.
  for (; i + 8 <= n; i += 8) {
    p0 = _mm_add_ps(p0, _mm_mul_ps(_mm_loadu_ps(a0 + i), _mm_loadu_ps(b0 + i)));
    q0 = _mm_add_ps(q0, _mm_mul_ps(_mm_loadu_ps(a1 + i), _mm_loadu_ps(b1 + i)));
    p1 = _mm_add_ps(p1, _mm_mul_ps(_mm_loadu_ps(a0 + i + 4), _mm_loadu_ps(b0 + i + 4)));
    q1 = _mm_add_ps(q1, _mm_mul_ps(_mm_loadu_ps(a1 + i + 4), _mm_loadu_ps(b1 + i + 4)));
  }
  const __m128 p = _mm_add_ps(p0, p1);
  const __m128 q = _mm_add_ps(q0, q1);
  // [p0 + p2, p1 + p3, q0 + q2, q1 + q3]
  const __m128 halves = _mm_add_ps(_mm_movelh_ps(p, q), _mm_movehl_ps(q, p));
  // [(p0 + p2) + (p1 + p3), (q0 + q2) + (q1 + q3), ...]
  const __m128 both = _mm_add_ps(_mm_shuffle_ps(halves, halves, _MM_SHUFFLE(2, 0, 2, 0)),
                                 _mm_shuffle_ps(halves, halves, _MM_SHUFFLE(3, 1, 3, 1)));
  float sum0 = _mm_cvtss_f32(both);
  float sum1 = _mm_cvtss_f32(_mm_shuffle_ps(both, both, _MM_SHUFFLE(1, 1, 1, 1)));
  for (; i < n; ++i) {
    sum0 += a0[i] * b0[i];
    sum1 += a1[i] * b1[i];
  }
  *y0 = sum0;
  *y1 = sum1;
}

}  // namespace tessaro
