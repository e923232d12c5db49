// Two values in the lanes of one SSE2 register: left in lane 0, right in
// lane 1. The stereo paths run both channels through the same operations, so
// a pair costs about what one channel did. Every helper here performs per
// lane exactly the IEEE operations of its scalar counterpart, in the same
// order, so results are bit for bit those of the scalar code. Any thread;
// never allocates.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>
#include <limits>

#include "dsp/DbMath.h"

namespace tessaro {

using Pair = __m128d;

inline Pair MakePair(double left, double right) noexcept { return _mm_set_pd(right, left); }
inline Pair Splat(double v) noexcept { return _mm_set1_pd(v); }
inline double Left(Pair p) noexcept { return _mm_cvtsd_f64(p); }
inline double Right(Pair p) noexcept { return _mm_cvtsd_f64(_mm_unpackhi_pd(p, p)); }

// mask ? a : b, lane by lane (mask lanes all ones or all zeros).
inline Pair Select(Pair mask, Pair a, Pair b) noexcept {
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}
inline Pair Abs(Pair x) noexcept { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
// std::max(a, b) and std::min(a, b), NaN and signed zeros included.
inline Pair Max(Pair a, Pair b) noexcept { return _mm_max_pd(b, a); }
inline Pair Min(Pair a, Pair b) noexcept { return _mm_min_pd(b, a); }
inline bool Any(Pair mask) noexcept { return _mm_movemask_pd(mask) != 0; }

// LinToDb on both lanes.
inline Pair LinToDb(Pair x) noexcept {
  const Pair magnitude = Abs(x);
  const Pair beyond = _mm_cmpnle_pd(magnitude, Splat(static_cast<double>(std::numeric_limits<float>::max())));
  // Only NaN, infinity and magnitudes beyond the float range: rare, scalar.
  if (Any(beyond)) return MakePair(LinToDb(Left(x)), LinToDb(Right(x)));
  const __m128i bits = _mm_and_si128(_mm_castps_si128(_mm_cvtpd_ps(magnitude)), _mm_set1_epi32(0x7FFFFFFF));
  const __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
  const __m128i index = _mm_and_si128(_mm_srli_epi32(bits, 12), _mm_set1_epi32(0x7FF));
  const Pair fraction =
      _mm_mul_pd(_mm_cvtepi32_pd(_mm_and_si128(bits, _mm_set1_epi32(0xFFF))), Splat(1.0 / 4096.0));
  const auto i0 = static_cast<unsigned>(_mm_cvtsi128_si32(index));
  const auto i1 = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(index, 4)));
  const dbmath_detail::LogTable& table = dbmath_detail::LnTable();
  const Pair lo = MakePair(table[i0], table[i1]);
  const Pair hi = MakePair(table[i0 + 1], table[i1 + 1]);
  const Pair ln = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(exponent), Splat(kLn2)), lo),
                             _mm_mul_pd(_mm_sub_pd(hi, lo), fraction));
  return _mm_mul_pd(Splat(kDbPerNeper), ln);
}

// FastExp on both lanes.
inline Pair FastExp(Pair x) noexcept {
  // Outside the range where 2^k is a normal double (or NaN): scalar.
  const Pair inside = _mm_and_pd(_mm_cmpgt_pd(x, Splat(-700.0)), _mm_cmplt_pd(x, Splat(700.0)));
  if (_mm_movemask_pd(inside) != 3) return MakePair(FastExp(Left(x)), FastExp(Right(x)));
  constexpr double kSixtyFourOverLn2 = 92.33248261689366;
  constexpr double kLn2Hi = 6.93147180369123816490e-01 / 64.0;
  constexpr double kLn2Lo = 1.90821492927058770002e-10 / 64.0;
  const Pair t = _mm_mul_pd(x, Splat(kSixtyFourOverLn2));
  const Pair rounded =
      Select(_mm_cmplt_pd(t, _mm_setzero_pd()), _mm_sub_pd(t, Splat(0.5)), _mm_add_pd(t, Splat(0.5)));
  const __m128i n = _mm_cvttpd_epi32(rounded);
  const Pair nd = _mm_cvtepi32_pd(n);
  const Pair r = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(nd, Splat(kLn2Hi))), _mm_mul_pd(nd, Splat(kLn2Lo)));
  Pair q = _mm_add_pd(Splat(1.0 / 24.0), _mm_mul_pd(r, Splat(1.0 / 120.0)));
  q = _mm_add_pd(Splat(1.0 / 6.0), _mm_mul_pd(r, q));
  q = _mm_add_pd(Splat(0.5), _mm_mul_pd(r, q));
  q = _mm_add_pd(Splat(1.0), _mm_mul_pd(r, q));
  q = _mm_mul_pd(r, q);
  const int n0 = _mm_cvtsi128_si32(n);
  const int n1 = _mm_cvtsi128_si32(_mm_srli_si128(n, 4));
  const dbmath_detail::ExpTable& table = dbmath_detail::Exp2Table();
  const Pair tj = MakePair(table[static_cast<unsigned>(n0) & 63u], table[static_cast<unsigned>(n1) & 63u]);
  const Pair m = _mm_add_pd(tj, _mm_mul_pd(tj, q));
  // 2^k with k = floor(n / 64), in -1021..1022 here: the exponent field alone.
  const __m128i biased = _mm_add_epi32(_mm_srai_epi32(n, 6), _mm_set1_epi32(1023));
  const __m128i wide = _mm_slli_epi64(_mm_unpacklo_epi32(biased, _mm_setzero_si128()), 52);
  return _mm_mul_pd(m, _mm_castsi128_pd(wide));
}

// DbToLin on both lanes.
inline Pair DbToLin(Pair db) noexcept {
  const Pair audible = _mm_cmpgt_pd(db, Splat(kDbSilence));
  return _mm_and_pd(audible, FastExp(_mm_mul_pd(db, Splat(kNeperPerDb))));
}

#if defined(__x86_64__)
// Four values in one AVX register (two pairs: the first in lanes 0 and 1),
// for the AVX2 builds of the hot loops. Same rule: per lane exactly the
// operations of the scalar counterpart.
using Quad = __m256d;

// FastExp on four lanes.
__attribute__((target("avx2"), always_inline)) inline Quad FastExp(Quad x) noexcept {
  const Quad inside = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(-700.0), _CMP_GT_OQ),
                                    _mm256_cmp_pd(x, _mm256_set1_pd(700.0), _CMP_LT_OQ));
  if (_mm256_movemask_pd(inside) != 15) {
    alignas(32) double v[4];
    _mm256_store_pd(v, x);
    return _mm256_set_pd(FastExp(v[3]), FastExp(v[2]), FastExp(v[1]), FastExp(v[0]));
  }
  constexpr double kSixtyFourOverLn2 = 92.33248261689366;
  constexpr double kLn2Hi = 6.93147180369123816490e-01 / 64.0;
  constexpr double kLn2Lo = 1.90821492927058770002e-10 / 64.0;
  const Quad t = _mm256_mul_pd(x, _mm256_set1_pd(kSixtyFourOverLn2));
  const Quad rounded =
      _mm256_blendv_pd(_mm256_add_pd(t, _mm256_set1_pd(0.5)), _mm256_sub_pd(t, _mm256_set1_pd(0.5)),
                       _mm256_cmp_pd(t, _mm256_setzero_pd(), _CMP_LT_OQ));
  const __m128i n = _mm256_cvttpd_epi32(rounded);
  const Quad nd = _mm256_cvtepi32_pd(n);
  const Quad r = _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(nd, _mm256_set1_pd(kLn2Hi))),
                               _mm256_mul_pd(nd, _mm256_set1_pd(kLn2Lo)));
  Quad q = _mm256_add_pd(_mm256_set1_pd(1.0 / 24.0), _mm256_mul_pd(r, _mm256_set1_pd(1.0 / 120.0)));
  q = _mm256_add_pd(_mm256_set1_pd(1.0 / 6.0), _mm256_mul_pd(r, q));
  q = _mm256_add_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(r, q));
  q = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(r, q));
  q = _mm256_mul_pd(r, q);
  const __m128i index = _mm_and_si128(n, _mm_set1_epi32(63));
  const Quad tj = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), dbmath_detail::Exp2Table().data(), index,
                                           _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
  const Quad m = _mm256_add_pd(tj, _mm256_mul_pd(tj, q));
  // 2^k with k = floor(n / 64), in -1021..1022 here: the exponent field alone.
  const __m128i biased = _mm_add_epi32(_mm_srai_epi32(n, 6), _mm_set1_epi32(1023));
  const __m256i wide = _mm256_slli_epi64(_mm256_cvtepi32_epi64(biased), 52);
  return _mm256_mul_pd(m, _mm256_castsi256_pd(wide));
}

// DbToLin on four lanes.
__attribute__((target("avx2"), always_inline)) inline Quad DbToLin(Quad db) noexcept {
  const Quad audible = _mm256_cmp_pd(db, _mm256_set1_pd(kDbSilence), _CMP_GT_OQ);
  return _mm256_and_pd(audible, FastExp(_mm256_mul_pd(db, _mm256_set1_pd(kNeperPerDb))));
}
#endif

}  // namespace tessaro
