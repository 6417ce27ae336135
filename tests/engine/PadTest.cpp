#include "engine/core/pads/Pad.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/pads/PadDeviceList.h"
#include "tests/engine/PadTestSupport.h"

namespace {

constexpr uint32_t kMenuOwner = 26;

bool IsZero(const zovVector4& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f && v.w == 0.0f; }

}  // namespace

TEST(PadTest, ReflectsAsAPadWithoutCreateFunction) {
  EXPECT_EQ(Pad::kClassId, 0xa5c40805u);
  const ClassDescriptor& d = Pad::s_descriptor;
  EXPECT_EQ(d.create, nullptr);
  EXPECT_EQ(d.parentId, ManagedObject::kClassId);
  ASSERT_EQ(d.enumCount, 3u);
  EXPECT_STREQ(d.enums[0].name, "Pad::PadButton");
  EXPECT_EQ(d.enums[0].count, 17u);
  EXPECT_EQ(d.enums[0].entries[16].value, 16);
  EXPECT_STREQ(d.enums[1].name, "Pad::PadStick");
  EXPECT_STREQ(d.enums[2].name, "Pad::MouseButton");
}

TEST(PadTest, PressedReleasedAndHeldAreEachReportedInTheirFrame) {
  PadRig rig;
  const uint32_t a = rig.AddInput("A");
  ASSERT_TRUE(rig.BindButton(Pad::Button2, "A"));
  ASSERT_TRUE(rig.Assign());
  struct Frame {
    float value;
    bool down, pressed, released;
  };
  const Frame frames[] = {
      {0.0f, false, false, false}, {1.0f, true, true, false},   {1.0f, true, false, false},
      {1.0f, true, false, false},  {0.0f, false, false, true},  {0.0f, false, false, false},
      {0.7f, true, true, false},   {0.49f, false, false, true},
  };
  Pad& pad = rig.pad();
  for (size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(i);
    rig.Set(a, frames[i].value);
    rig.Step();
    EXPECT_EQ(pad.IsButtonDown(Pad::Button2, 0), frames[i].down);
    EXPECT_EQ(pad.WasButtonPressed(Pad::Button2, 0), frames[i].pressed);
    EXPECT_EQ(pad.WasButtonReleased(Pad::Button2, 0), frames[i].released);
    EXPECT_EQ(pad.IsAnyButtonDown(), frames[i].down);
    EXPECT_EQ(pad.WasAnyButtonReleased(), frames[i].released);
    EXPECT_FLOAT_EQ(pad.GetButtonValue(Pad::Button2, 0), frames[i].value);
    // Other buttons stay untouched.
    EXPECT_FALSE(pad.IsButtonDown(Pad::Button1, 0));
  }
}

TEST(PadTest, HoldTimesFollowTheCounterAndTheGameClock) {
  PadRig rig;
  const uint32_t a = rig.AddInput("A");
  ASSERT_TRUE(rig.BindButton(Pad::Start, "A"));
  ASSERT_TRUE(rig.Assign());
  Pad& pad = rig.pad();
  rig.Step(100);
  rig.Set(a, 1.0f);
  // Update n of the hold is n * 100 ms after the press.
  for (int n = 0; n <= 14; ++n) {
    SCOPED_TRACE(n);
    rig.Step(100);
    EXPECT_EQ(pad.IsButtonHeldFor(Pad::Start, 0, 1.0f), n >= 10);
    EXPECT_EQ(pad.DidHoldReach(Pad::Start, 0, 1.0f), n == 10);
    EXPECT_EQ(pad.WasButtonPressedWithin(Pad::Start, 0, 0.25f), n <= 2);
    EXPECT_EQ(pad.WasButtonPressedWithinGameTime(Pad::Start, 0, 0.25f), n <= 2);
    // A negative duration counts as 0.
    EXPECT_FALSE(pad.WasButtonPressedWithin(Pad::Start, 0, -1.0f));
    EXPECT_FALSE(pad.WasButtonPressedWithinGameTime(Pad::Start, 0, -1.0f));
    EXPECT_TRUE(pad.IsButtonHeldFor(Pad::Start, 0, -1.0f));
    EXPECT_FALSE(pad.DidHoldReach(Pad::Start, 0, -1.0f));
  }
  // Released: the pressed-within query does not look at the state, the held queries do.
  rig.Set(a, 0.0f);
  rig.Step(100);
  EXPECT_FALSE(pad.IsButtonHeldFor(Pad::Start, 0, 1.0f));
  EXPECT_TRUE(pad.WasButtonPressedWithin(Pad::Start, 0, 10.0f));
  EXPECT_FALSE(pad.WasButtonPressedWithin(Pad::Start, 0, 1.0f));
}

TEST(PadTest, CaptureByOneOwnerSilencesTheOthersUntilEveryCaptureIsReleased) {
  PadRig rig;
  const uint32_t a = rig.AddInput("A", 1.0f);
  const uint32_t up = rig.AddInput("Up", 0.5f);
  ASSERT_TRUE(rig.BindButton(Pad::Button1, "A"));
  ASSERT_TRUE(rig.BindStickHalf(Pad::Left, 0, "Up", 0));
  ASSERT_TRUE(rig.Assign());
  (void)a;
  (void)up;
  rig.Step();
  Pad& pad = rig.pad();
  auto answers = [&](uint32_t owner) {
    zovVector4 stick;
    pad.GetAxisValue(Pad::Left, owner, stick);
    return pad.IsButtonDown(Pad::Button1, owner) && pad.WasButtonPressed(Pad::Button1, owner) &&
           pad.GetButtonValue(Pad::Button1, owner) == 1.0f && stick.y == 0.5f &&
           pad.WasButtonPressedWithin(Pad::Button1, owner, 1.0f) && pad.IsButtonHeldFor(Pad::Button1, owner, 0.0f);
  };
  auto silent = [&](uint32_t owner) {
    zovVector4 stick(1.0f, 1.0f, 1.0f, 1.0f);
    pad.GetAxisValue(Pad::Left, owner, stick);
    return !pad.IsButtonDown(Pad::Button1, owner) && !pad.WasButtonPressed(Pad::Button1, owner) &&
           pad.GetButtonValue(Pad::Button1, owner) == 0.0f && IsZero(stick) &&
           !pad.WasButtonPressedWithin(Pad::Button1, owner, 1.0f) && !pad.IsButtonHeldFor(Pad::Button1, owner, 0.0f);
  };
  zovVector4 free;

  ASSERT_TRUE(pad.Capture(kMenuOwner));
  ASSERT_TRUE(pad.Capture(kMenuOwner));
  EXPECT_FALSE(pad.Capture(7));  // another owner cannot take a captured pad
  for (uint32_t owner : {0u, 52u}) EXPECT_TRUE(silent(owner)) << owner;
  EXPECT_FALSE(pad.IsAnyButtonDown());  // asks for owner 52
  EXPECT_TRUE(answers(kMenuOwner));
  EXPECT_TRUE(pad.IsCapturedByOther(0));
  EXPECT_FALSE(pad.IsCapturedByOther(kMenuOwner));
  pad.GetFreeAxisValue(Pad::Left, free);
  EXPECT_TRUE(IsZero(free));  // even for the capturing owner

  EXPECT_FALSE(pad.Release(52));
  ASSERT_TRUE(pad.Release(kMenuOwner));
  EXPECT_TRUE(silent(0));  // one capture still held
  ASSERT_TRUE(pad.Release(kMenuOwner));
  EXPECT_FALSE(pad.Release(kMenuOwner));
  for (uint32_t owner : {0u, 52u, kMenuOwner}) EXPECT_TRUE(answers(owner)) << owner;
  EXPECT_TRUE(pad.IsAnyButtonDown());
  pad.GetFreeAxisValue(Pad::Left, free);
  EXPECT_EQ(free.y, 0.5f);
}

TEST(PadTest, PadsWithoutAReachableDeviceAnswerNothingAndIgnoreDeviceOperations) {
  PadRig rig;
  rig.AddInput("A", 1.0f);
  ASSERT_TRUE(rig.BindButton(Pad::Button1, "A"));
  for (uint32_t i = 0; i < 8; ++i) ASSERT_TRUE(rig.Assign(i));
  rig.Step();
  PadDeviceList* list = rig.manager->GetDeviceList();
  Pad noDevice(list, Pad::kNoDevice);
  Pad beyondCount(list, 0);
  beyondCount.SetDeviceIndex(0x109);  // low byte 9: past the eight devices
  Pad noList(nullptr, 0);
  for (Pad* pad : {&noDevice, &beyondCount, &noList}) {
    zovVector4 stick(1.0f, 1.0f, 1.0f, 1.0f);
    pad->GetAxisValue(Pad::Left, 0, stick);
    EXPECT_TRUE(IsZero(stick));
    EXPECT_FALSE(pad->IsButtonDown(Pad::Button1, 0));
    EXPECT_FALSE(pad->IsAnyButtonDown());
    EXPECT_EQ(pad->GetButtonValue(Pad::Button1, 0), 0.0f);
    EXPECT_FALSE(pad->IsButtonHeldFor(Pad::Button1, 0, 0.0f));
    EXPECT_EQ(pad->GetDevice(), nullptr);
    EXPECT_FALSE(pad->IsConnected());
    pad->HoldButton1();
    pad->Vibrate(0, 1.0f, 1.0f);
    EXPECT_EQ(pad->GetMotorLevel(0), 0.0f);
    EXPECT_FALSE(pad->IsVibrationEnabled());
  }
  EXPECT_EQ(beyondCount.GetDeviceIndexByte(), 9u);
  // The real pads kept their state.
  EXPECT_TRUE(rig.pad(0).IsButtonDown(Pad::Button1, 0));
  EXPECT_EQ(rig.device(0).GetRequestCount(), 0u);
}

TEST(PadTest, SticksLongerThanOneAreNormalised) {
  struct Case {
    float up, right;
    float x, y;
  };
  const Case cases[] = {{1.0f, 1.0f, 0.70710677f, 0.70710677f}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.0f, 2.0f, 1.0f, 0.0f}};
  PadRig rig;
  const uint32_t up = rig.AddInput("Up");
  const uint32_t right = rig.AddInput("Right");
  ASSERT_TRUE(rig.BindStickHalf(Pad::Right, 0, "Up", 0));
  ASSERT_TRUE(rig.BindStickHalf(Pad::Right, 3, "Right", 0));
  ASSERT_TRUE(rig.Assign());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.right);
    rig.Set(up, c.up);
    rig.Set(right, c.right);
    rig.Step();
    zovVector4 stick;
    rig.pad().GetAxisValue(Pad::Right, 0, stick);
    EXPECT_NEAR(stick.x, c.x, 1e-6f);
    EXPECT_NEAR(stick.y, c.y, 1e-6f);
    EXPECT_EQ(stick.z, 0.0f);
    EXPECT_EQ(stick.w, 0.0f);
  }
}

TEST(PadTest, HeldButton1LastsUntilTheNextUpdateWithoutMakingANewPress) {
  PadRig rig;
  const uint32_t a = rig.AddInput("A");
  ASSERT_TRUE(rig.BindButton(Pad::Button1, "A"));
  ASSERT_TRUE(rig.Assign());
  Pad& pad = rig.pad();
  rig.Step();
  pad.HoldButton1();
  EXPECT_TRUE(pad.IsButtonDown(Pad::Button1, 0));
  rig.Step();
  EXPECT_FALSE(pad.IsButtonDown(Pad::Button1, 0));

  rig.Set(a, 1.0f);
  rig.Step();
  EXPECT_TRUE(pad.WasButtonPressed(Pad::Button1, 0));
  pad.HoldButton1();
  rig.Step();
  EXPECT_TRUE(pad.IsButtonDown(Pad::Button1, 0));
  EXPECT_FALSE(pad.WasButtonPressed(Pad::Button1, 0));
}

TEST(PadTest, ResetInputAndSwapStateMoveOnlyWhatTheyOwn) {
  PadRig rig;
  rig.AddInput("A", 1.0f);
  ASSERT_TRUE(rig.BindButton(Pad::Button1, "A"));
  ASSERT_TRUE(rig.Assign());
  rig.Step();
  Pad& first = rig.pad(0);
  Pad& second = rig.pad(1);
  ASSERT_TRUE(first.Capture(kMenuOwner));
  first.SwapState(second);
  EXPECT_EQ(first.GetDeviceIndex(), 1u);
  EXPECT_EQ(first.GetOwner(), 0u);
  EXPECT_EQ(second.GetDeviceIndex(), 0u);
  EXPECT_EQ(second.GetOwner(), kMenuOwner);
  EXPECT_EQ(second.GetCaptureCount(), 1u);
  EXPECT_TRUE(second.IsButtonDown(Pad::Button1, kMenuOwner));

  PadDevice* device = second.GetDevice();
  device->GetState().deadZone = 0.2f;
  second.SetStickValue(Pad::Left, zovVector4(0.3f, 0.4f, 0.0f, 0.0f));
  second.ResetInput();
  EXPECT_EQ(second.GetOwner(), 0u);
  EXPECT_EQ(second.GetCaptureCount(), 0u);
  const PadInputState& s = device->GetState();
  EXPECT_FALSE(second.IsButtonDown(Pad::Button1, 0));
  EXPECT_EQ(s.analog[Pad::Button1], 0.0f);
  EXPECT_EQ(s.currentCounter, 0u);
  EXPECT_EQ(s.gamePress[Pad::Button1], 0u);
  EXPECT_TRUE(IsZero(s.sticks[Pad::Left]));
  EXPECT_EQ(s.deadZone, 0.2f);
}

TEST(PadTest, DeadZoneClearsShortSticksAndNormalisesLongOnes) {
  struct Case {
    zovVector4 in;
    zovVector4 out;
  };
  const Case cases[] = {
      {zovVector4(0.2f, 0.2f, 0.0f, 0.0f), zovVector4(0.0f, 0.0f, 0.0f, 0.0f)},  // length 0.28 < 0.35
      {zovVector4(0.3f, 0.4f, 0.0f, 0.0f), zovVector4(0.3f, 0.4f, 0.0f, 0.0f)},  // 0.5: kept
      {zovVector4(3.0f, 4.0f, 0.0f, 0.0f), zovVector4(0.6f, 0.8f, 0.0f, 0.0f)},  // 5: normalised
  };
  PadRig rig;
  MappedPadDevice& device = rig.device();
  EXPECT_EQ(device.GetState().deadZone, 0.35f);
  for (const Case& c : cases) {
    device.GetState().sticks[1] = c.in;
    device.ApplyStickDeadZone(1);
    const zovVector4& v = device.GetState().sticks[1];
    EXPECT_NEAR(v.x, c.out.x, 1e-6f);
    EXPECT_NEAR(v.y, c.out.y, 1e-6f);
  }
  device.GetState().sticks[0] = zovVector4(0.1f, 0.0f, 0.0f, 0.0f);
  device.ApplyStickDeadZone(2);  // no such stick: nothing changes
  EXPECT_EQ(device.GetState().sticks[0].x, 0.1f);
}
