#include "engine/core/pads/MappedPadDevice.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/engine/PadTestSupport.h"

TEST(MappedPadDeviceTest, RawValuesAreCutToTheirHalfAxisAndScaledForKindThree) {
  struct Case {
    const char* name;
    float value;
    uint32_t flags;
    bool loaderScales;  // both axis scales at 0.06, as the mapping loader sets them
    float expected;
  };
  const uint32_t kButton = (2u << 12) | (4u << 28);
  const Case cases[] = {
      {"selector 0 keeps the positive half", 0.3f, AxisFlags(0), false, 0.3f},
      {"selector 0 drops the negative half", -0.3f, AxisFlags(0), false, 0.0f},
      {"selector 1 turns the negative half", -0.3f, AxisFlags(1), false, 0.3f},
      {"selector 1 drops the positive half", 0.3f, AxisFlags(1), false, 0.0f},
      {"selector 2 turns the negative half", -0.5f, AxisFlags(2), false, 0.5f},
      {"selector 3 keeps the positive half", 0.5f, AxisFlags(3), false, 0.5f},
      {"other selectors read whole", -0.3f, AxisFlags(7), false, -0.3f},
      {"a button is never cut", -0.3f, kButton, false, -0.3f},
      {"other kinds are not clamped", 20.0f, AxisFlags(7), false, 20.0f},
      {"kind 3 selector 3 scales by X and clamps", 20.0f, AxisFlags(3, 3), true, 1.0f},
      {"kind 3 selector 0 reads as selector 1", 20.0f, AxisFlags(0, 3), false, 0.0f},
      {"kind 3 selector 0 negative", -20.0f, AxisFlags(0, 3), false, 1.0f},
      {"kind 3 selector 1 reads as selector 0 scaled by Y", 10.0f, AxisFlags(1, 3), true, 0.6f},
      {"kind 3 selector 2 keeps its number", -10.0f, AxisFlags(2, 3), true, 0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadRig fresh;  // axis scales start at 1.0
    const uint32_t axis = fresh.AddInput("Axis", c.value);
    if (c.loaderScales) {
      fresh.manager->SetAxisScaleX();
      fresh.manager->SetAxisScaleY();
    }
    EXPECT_NEAR(fresh.device().GetRawValue(axis, c.flags), c.expected, 1e-6f);
  }
  // Code 0 and codes on no device read 0.
  PadRig rig;
  const uint32_t code = rig.AddInput("Axis", 1.0f);
  MappedPadDevice& device = rig.device();
  EXPECT_EQ(device.GetRawValue(0, 0), 0.0f);
  EXPECT_EQ(device.GetRawValue((5u << 16) | 1u, 0), 0.0f);
  EXPECT_EQ(device.GetRawValue(code, 0), 1.0f);
  // A reading that is not a number reads as 0.
  rig.Set(code, NAN);
  EXPECT_EQ(device.GetRawValue(code, AxisFlags(7)), 0.0f);
}

TEST(MappedPadDeviceTest, TheEnableMapDecidesWhatIsReadAndWhetherTheDeviceIsConnected) {
  PadRig rig;
  const uint32_t a = rig.AddInput("A", 1.0f);
  const uint32_t b = rig.AddInput("B", 1.0f);
  MappedPadDevice& device = rig.device();
  EXPECT_FALSE(device.IsConnected());
  EXPECT_EQ(device.GetRawValue(a, 0), 1.0f);  // absent from the map: read

  EXPECT_FALSE(device.EnableCode(0));
  EXPECT_TRUE(device.EnableCode(b));
  EXPECT_TRUE(device.EnableCode(a));
  EXPECT_TRUE(device.EnableCode(a));  // present: true, not added again
  ASSERT_EQ(device.GetEnableMapSize(), 2u);
  EXPECT_TRUE(device.IsConnected());

  ASSERT_TRUE(device.SetCodeEnabled(a, 0));
  EXPECT_EQ(device.GetRawValue(a, 0), 0.0f);  // pressed, but disabled
  EXPECT_EQ(device.GetRawValue(b, 0), 1.0f);
  EXPECT_FALSE(device.SetCodeEnabled(0x7777, 1));
  ASSERT_TRUE(device.SetCodeEnabled(b, 0));
  EXPECT_FALSE(device.IsConnected());  // entries, none enabled

  EXPECT_TRUE(device.RemoveCode(a));
  EXPECT_FALSE(device.RemoveCode(a));
  EXPECT_FALSE(device.RemoveCode(0));
  EXPECT_EQ(device.GetRawValue(a, 0), 1.0f);
  EXPECT_TRUE(device.ClearEnableMap());
  EXPECT_EQ(device.GetEnableMapSize(), 0u);

  // Codes stay ordered whatever the insertion order.
  for (uint32_t code : {0x30005u, 0x10002u, 0x20001u, 0x10001u}) ASSERT_TRUE(device.EnableCode(code));
  uint32_t previous = 0;
  for (uint32_t code : {0x10001u, 0x10002u, 0x20001u, 0x30005u}) {
    ASSERT_NE(device.FindCode(code), nullptr);
    EXPECT_GT(code, previous);
    previous = code;
  }
}

TEST(MappedPadDeviceTest, InputsMovedStronglyBecomeTheVibrationTarget) {
  PadRig rig;
  const uint32_t a = rig.AddInput("A");
  const uint32_t b = rig.AddInput("B");
  MappedPadDevice& device = rig.device();
  EXPECT_EQ(device.GetLastStrongInputCode(), 0u);
  rig.Set(a, 0.74f);
  device.GetRawValue(a, 0);
  EXPECT_EQ(device.GetLastStrongInputCode(), 0u);
  rig.Set(a, 0.75f);
  device.GetRawValue(a, 0);
  EXPECT_EQ(device.GetLastStrongInputCode(), a);
  rig.Set(b, -0.8f);
  device.GetRawValue(b, AxisFlags(0));  // strong before the half-axis cut
  EXPECT_EQ(device.GetLastStrongInputCode(), b);
}

TEST(MappedPadDeviceTest, ButtonsAndSticksComeFromTheMappingSources) {
  PadRig rig;
  const uint32_t button = rig.AddInput("Button");
  const uint32_t up = rig.AddInput("Up"), down = rig.AddInput("Down");
  const uint32_t left = rig.AddInput("Left"), right = rig.AddInput("Right");
  ASSERT_TRUE(rig.BindButton(Pad::Select, "Button"));
  ASSERT_TRUE(rig.BindStickHalf(Pad::Left, 0, "Up", 0));
  ASSERT_TRUE(rig.BindStickHalf(Pad::Left, 1, "Down", 0));
  ASSERT_TRUE(rig.BindStickHalf(Pad::Left, 2, "Left", 0));
  ASSERT_TRUE(rig.BindStickHalf(Pad::Left, 3, "Right", 0));
  ASSERT_TRUE(rig.Assign());
  struct Case {
    float button;
    float up, down, left, right;
    bool down_;
    float x, y;
  };
  const Case cases[] = {
      {0.49f, 0.0f, 0.0f, 0.0f, 0.0f, false, 0.0f, 0.0f},
      {0.5f, 0.6f, 0.2f, 0.1f, 0.3f, true, 0.3f, 0.6f},
      {1.0f, 0.4f, 0.4f, 0.2f, 0.2f, true, -0.2f, -0.4f},  // ties take the negative half
      {0.0f, 0.0f, 0.5f, 0.7f, 0.0f, false, -0.7f, -0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    rig.Set(button, c.button);
    rig.Set(up, c.up);
    rig.Set(down, c.down);
    rig.Set(left, c.left);
    rig.Set(right, c.right);
    rig.Step();
    const PadInputState& s = rig.device().GetState();
    EXPECT_FLOAT_EQ(s.analog[Pad::Select], c.button);
    EXPECT_EQ(s.current[Pad::Select] != 0, c.down_);
    EXPECT_FLOAT_EQ(s.sticks[Pad::Left].x, c.x);
    EXPECT_FLOAT_EQ(s.sticks[Pad::Left].y, c.y);
    EXPECT_EQ(s.sticks[Pad::Right].x, 0.0f);
  }
}

TEST(MappedPadDeviceTest, ADeviceWithoutMappingReadsNothingButKeepsItsClocksAndVibration) {
  PadRig rig;
  rig.AddInput("A", 1.0f);
  ASSERT_TRUE(rig.BindButton(Pad::Button1, "A"));
  MappedPadDevice& device = rig.device(3);  // never given a mapping
  ASSERT_EQ(device.GetMappingKey(), MappedPadDevice::kNoMapping);
  PadInputState& s = device.GetState();
  s.current[Pad::Button4] = 1;
  s.analog[Pad::Button4] = 0.8f;
  s.sticks[Pad::Left] = zovVector4(0.5f, 0.5f, 0.0f, 0.0f);
  device.AddVibration(1, 0.6f, 1.0f);
  rig.Step(10);
  const uint64_t firstCounter = s.currentCounter, firstGame = s.currentGame;
  rig.Step(10);
  for (uint32_t b = 0; b < PadInputState::kButtons; ++b) {
    EXPECT_EQ(s.current[b], 0u);
    EXPECT_EQ(s.analog[b], 0.0f);
  }
  EXPECT_EQ(s.sticks[Pad::Left].x, 0.0f);
  EXPECT_EQ(s.sticks[Pad::Left].y, 0.0f);
  EXPECT_EQ(s.currentCounter - firstCounter, 10u);
  EXPECT_EQ(s.currentGame - firstGame, 300u);
  EXPECT_EQ(s.previousCounter, firstCounter);
  EXPECT_FLOAT_EQ(device.GetMotorLevel(1), 0.6f);
}
