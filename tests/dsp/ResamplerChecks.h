// Checks that the FIR and IIR resampler tests share.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

namespace tessaro::testing {

// A factor selected from a 16x design must run exactly as a design of that
// factor of its own: the same values bit for bit, from silence, whatever the
// larger design ran before. Up and Down are the resampler pair, designed
// from the two grades.
template <typename Up, typename Down, typename Grade>
void ExpectSelectedFactorRunsAsItsOwnDesign(const Grade& upGrade, const Grade& downGrade, int factor) {
  Up ownUp, bigUp;
  Down ownDown, bigDown;
  ownUp.Design(upGrade, factor);
  ownDown.Design(downGrade, factor);
  bigUp.Design(upGrade, 16);
  bigDown.Design(downGrade, 16);
  for (int n = 0; n < 50; ++n) bigDown.Downsample(bigUp.Upsample(std::sin(0.9 * n)));  // stale state
  bigUp.SelectFactor(factor);
  bigDown.SelectFactor(factor);
  ASSERT_EQ(bigUp.Factor(), factor);
  ASSERT_EQ(bigUp.NumStages(), ownUp.NumStages());
  ASSERT_EQ(bigDown.NumStages(), ownDown.NumStages());
  EXPECT_EQ(bigUp.DesignedFactor(), 16);
  for (int n = 0; n < 300; ++n) {
    const double x = 0.8 * std::sin(0.37 * n) + (n == 20 ? 0.5 : 0.0);
    const double* a = ownUp.Upsample(x);
    const double* b = bigUp.Upsample(x);
    for (int j = 0; j < factor; ++j) ASSERT_EQ(a[j], b[j]) << factor << " at " << n << "." << j;
    ASSERT_EQ(ownDown.Downsample(a), bigDown.Downsample(b)) << factor << " at " << n;
  }
}

}  // namespace tessaro::testing
