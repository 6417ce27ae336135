#include "engine/core/pads/PadInputClaims.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Pads report a button pressed when its bit is set here: bit (pad * 16 + button).
uint64_t g_pressed = 0;
bool Pressed(uint32_t pad, uint32_t button, void*) { return (g_pressed >> (pad * 16 + button)) & 1u; }
void Press(uint32_t pad, uint32_t button, bool down) {
  const uint64_t bit = uint64_t{1} << (pad * 16 + button);
  g_pressed = down ? g_pressed | bit : g_pressed & ~bit;
}

class PadInputClaimsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pressed = 0;
    claims.SetPressedTest(&Pressed, nullptr);
  }
  PadInputClaims claims;
  PadInputClaimant a{0}, b{0}, otherPad{1};
};

TEST_F(PadInputClaimsTest, AClaimNeedsTheLayersNextAndCurrentOwnersFree) {
  EXPECT_EQ(PadInputClaims::GetInstance(), &claims);
  ASSERT_TRUE(claims.ClaimButton(b, 3, 2));
  EXPECT_TRUE(claims.ClaimButton(b, 3, 2));   // renewing one's own claim
  EXPECT_FALSE(claims.ClaimButton(a, 3, 2));  // B is the next owner
  claims.Flip();
  claims.ReleaseButton(b, 3, 2);
  EXPECT_FALSE(claims.ClaimButton(a, 3, 2));  // B is still the current owner
  EXPECT_TRUE(claims.ClaimButton(a, 3, 1));   // another layer is free
  EXPECT_TRUE(claims.ClaimButton(otherPad, 3, 2));  // another pad's row
  // Out of range: no row, no claim.
  EXPECT_FALSE(claims.ClaimButton(a, 16, 0));
  EXPECT_FALSE(claims.ClaimButton(a, 0, 5));
  EXPECT_FALSE(claims.ClaimStick(a, 2, 0));
  PadInputClaimant stray{4};
  EXPECT_FALSE(claims.ClaimButton(stray, 0, 0));
  EXPECT_FALSE(claims.HasAnyClaim(stray));
  EXPECT_EQ(claims.FindTopOwner(4, 0), nullptr);
}

TEST_F(PadInputClaimsTest, AReleasedOwnerKeepsTheButtonWhileItStaysPressed) {
  ASSERT_TRUE(claims.ClaimButton(a, 5, 0));
  Press(0, 5, true);
  claims.Flip();
  EXPECT_EQ(claims.FindTopOwner(0, 5), &a);
  claims.ReleaseButton(a, 5, 0);
  EXPECT_FALSE(claims.OwnsAnyLayerOfButton(a, 5));
  claims.Flip();
  EXPECT_EQ(claims.FindTopOwner(0, 5), &a);  // held: the row is kept
  EXPECT_FALSE(claims.ClaimButton(b, 5, 0));
  Press(0, 5, false);
  claims.Flip();
  EXPECT_EQ(claims.FindTopOwner(0, 5), nullptr);
  EXPECT_EQ(claims.FindTopPreviousOwner(0, 5), &a);
  EXPECT_TRUE(claims.ClaimButton(b, 5, 0));

  // Sticks are not held by a press: they always move on.
  ASSERT_TRUE(claims.ClaimStick(a, 1, 0));
  claims.Flip();
  claims.ReleaseStick(a, 1, 0);
  Press(0, 0, true);
  Press(0, 1, true);
  claims.Flip();
  EXPECT_EQ(claims.FindTopStickOwner(0, 1), nullptr);
  EXPECT_EQ(claims.FindTopPreviousStickOwner(0, 1), &a);
}

TEST_F(PadInputClaimsTest, AClaimStaysInForceAcrossFlipsUntilReleased) {
  ASSERT_TRUE(claims.ClaimButton(a, 2, 1));
  for (int frame = 0; frame < 3; ++frame) {
    claims.Flip();
    EXPECT_EQ(claims.FindTopOwner(0, 2), &a) << frame;
    EXPECT_TRUE(claims.OwnsAnyLayerOfButton(a, 2));
  }
  EXPECT_TRUE(claims.HasAnyClaim(a));
  EXPECT_FALSE(claims.HasAnyClaim(b));
}

TEST_F(PadInputClaimsTest, NewlyTakenHoldsForTheFirstFrameOfTheTakeOnly) {
  ASSERT_TRUE(claims.ClaimButton(a, 7, 1));
  claims.Flip();
  EXPECT_FALSE(claims.IsTakenByOther(a, 7));
  EXPECT_TRUE(claims.IsTakenByOther(b, 7));
  EXPECT_TRUE(claims.IsNewlyTakenByOther(b, 7));  // nobody owned it the frame before
  // B takes it from A on a higher layer.
  ASSERT_TRUE(claims.ClaimButton(b, 7, 3));
  claims.Flip();
  EXPECT_TRUE(claims.IsNewlyTakenByOther(a, 7));
  EXPECT_FALSE(claims.IsNewlyTakenByOther(b, 7));
  claims.Flip();
  EXPECT_TRUE(claims.IsTakenByOther(a, 7));
  EXPECT_FALSE(claims.IsNewlyTakenByOther(a, 7));  // B owned it the frame before too

  ASSERT_TRUE(claims.ClaimStick(b, 0, 0));
  claims.Flip();
  EXPECT_TRUE(claims.IsStickTakenByOther(a, 0));
  EXPECT_TRUE(claims.IsStickNewlyTakenByOther(a, 0));
  claims.Flip();
  EXPECT_FALSE(claims.IsStickNewlyTakenByOther(a, 0));
}

TEST_F(PadInputClaimsTest, TheHighestLayerHidesTheLowerOnes) {
  PadInputClaimant layers[PadInputClaims::kLayers];
  for (uint32_t l = 0; l < PadInputClaims::kLayers; ++l) ASSERT_TRUE(claims.ClaimButton(layers[l], 9, l));
  claims.Flip();
  // Releasing from the top shows each lower layer in turn.
  for (uint32_t l = PadInputClaims::kLayers; l-- > 0;) {
    EXPECT_EQ(claims.FindTopOwner(0, 9), &layers[l]) << l;
    claims.ReleaseButton(layers[l], 9, l);
    claims.Flip();
  }
  EXPECT_EQ(claims.FindTopOwner(0, 9), nullptr);
}

TEST_F(PadInputClaimsTest, ReleaseAllResetAndDestructionClearOwners) {
  ASSERT_TRUE(claims.ClaimButton(a, 1, 0));
  ASSERT_TRUE(claims.ClaimStick(a, 0, 4));
  ASSERT_TRUE(claims.ClaimButton(otherPad, 1, 0));
  claims.ReleaseAll(a);
  EXPECT_FALSE(claims.HasAnyClaim(a));
  EXPECT_TRUE(claims.HasAnyClaim(otherPad));  // another pad's rows are left alone

  // A claimant destroyed while it is the current owner leaves no pointer behind, also on a row
  // a pressed button would keep.
  {
    PadInputClaimant gone{0};
    ASSERT_TRUE(claims.ClaimButton(gone, 4, 2));
    Press(0, 4, true);
    claims.Flip();
    claims.Flip();
    EXPECT_EQ(claims.FindTopOwner(0, 4), &gone);
  }
  EXPECT_EQ(claims.FindTopOwner(0, 4), nullptr);
  EXPECT_EQ(claims.FindTopPreviousOwner(0, 4), nullptr);
  claims.Flip();
  EXPECT_EQ(claims.FindTopOwner(0, 4), nullptr);

  claims.Reset();
  EXPECT_FALSE(claims.HasAnyClaim(otherPad));
  claims.Flip();
  EXPECT_EQ(claims.FindTopOwner(1, 1), nullptr);
}

// Readers claim from world lanes while the frame step flips.
TEST(ThreadedPadInputClaimsTest, ClaimsRaceWithFlips) {
  PadInputClaims claims;
  claims.SetPressedTest([](uint32_t, uint32_t, void*) { return false; }, nullptr);
  PadInputClaimant readers[4] = {PadInputClaimant{0}, PadInputClaimant{0}, PadInputClaimant{1}, PadInputClaimant{2}};
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    while (!stop.load()) claims.Flip();
  });
  for (int round = 0; round < 2000; ++round) {
    PadInputClaimant& r = readers[round % 4];
    claims.ClaimButton(r, static_cast<uint32_t>(round % 16), static_cast<uint32_t>(round % 5));
    (void)claims.IsNewlyTakenByOther(r, static_cast<uint32_t>(round % 16));
    if (round % 7 == 0) claims.ReleaseAll(r);
  }
  stop = true;
  flipper.join();
  for (PadInputClaimant& r : readers) claims.ReleaseAll(r);
  claims.Flip();
  claims.Flip();
  for (uint32_t pad = 0; pad < PadInputClaims::kPads; ++pad)
    for (uint32_t button = 0; button < PadInputClaims::kButtons; ++button)
      EXPECT_EQ(claims.FindTopOwner(pad, button), nullptr);
}

}  // namespace
