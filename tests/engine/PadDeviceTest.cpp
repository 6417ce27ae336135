#include "engine/core/pads/PadDevice.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/FrameClock.h"
#include "tests/engine/PadTestSupport.h"

namespace {

using Call = ScriptedInputDeviceManager::FeedbackCall;

// Finds the listed timer of a request.
Timer* ListedTimer(const PadVibrationRequest& request) {
  for (uint32_t i = 0; i < TimerList::Count(); ++i) {
    if (TimerList::At(i) == &request.GetTimer()) return TimerList::At(i);
  }
  return nullptr;
}

}  // namespace

TEST(PadDeviceTest, EachMotorTakesItsStrongestRequest) {
  PadRig rig;
  Pad& pad = rig.pad();
  pad.Vibrate(0, 0.3f, 1.0f);
  pad.Vibrate(0, 0.8f, 1.0f);
  rig.Step();
  EXPECT_FLOAT_EQ(pad.GetMotorLevel(0), 0.8f);
  EXPECT_EQ(pad.GetMotorLevel(1), 0.0f);
  EXPECT_TRUE(pad.IsVibrating());
  pad.Vibrate(2, 0.5f, 1.0f);
  pad.Vibrate(3, 1.0f, 1.0f);  // no such motor: refused
  rig.Step();
  EXPECT_FLOAT_EQ(pad.GetMotorLevel(0), 0.8f);
  EXPECT_FLOAT_EQ(pad.GetMotorLevel(1), 0.5f);
  EXPECT_EQ(pad.GetMotorLevel(2), 0.0f);
  EXPECT_EQ(rig.device().GetRequestCount(), 3u);
}

TEST(PadDeviceTest, IntensitiesAreClampedAndDurationsEndTheRequests) {
  {
    PadRig rig;
    MappedPadDevice& device = rig.device();
    struct Case {
      float intensity, stored;
    };
    const Case cases[] = {{-1.0f, 0.0f}, {7.0f, 1.0f}, {0.25f, 0.25f}, {NAN, 0.0f}};
    for (const Case& c : cases) device.AddVibration(0, c.intensity, 5.0f);
    ASSERT_EQ(device.GetRequestCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(device.GetRequest(i).GetIntensity(), cases[i].stored) << i;
  }

  PadRig timed;
  MappedPadDevice& d = timed.device();
  d.AddVibration(1, 0.4f, 0.0f);    // ends at once: contributes to one update
  d.AddVibration(0, 0.9f, 0.025f);  // 750 ticks: the updates at +10, +20 and +30 ms
  const float expected[][2] = {{0.9f, 0.4f}, {0.9f, 0.0f}, {0.9f, 0.0f}, {0.0f, 0.0f}};
  for (const auto& e : expected) {
    timed.Step(10);
    EXPECT_FLOAT_EQ(d.GetMotorLevel(0), e[0]);
    EXPECT_FLOAT_EQ(d.GetMotorLevel(1), e[1]);
  }
  EXPECT_EQ(d.GetRequestCount(), 0u);
  EXPECT_FALSE(d.IsVibrating());
}

TEST(PadDeviceTest, ASeventeenthRequestReplacesTheOneThatEndsSoonest) {
  PadRig rig;
  MappedPadDevice& device = rig.device();
  // Durations 16, 15, ..., 3, then 2 twice; the intensity tells them apart.
  for (uint32_t i = 0; i < 16; ++i) {
    const float seconds = i < 14 ? 16.0f - static_cast<float>(i) : 2.0f;
    device.AddVibration(0, static_cast<float>(i + 1) / 100.0f, seconds);
  }
  ASSERT_EQ(device.GetRequestCount(), 16u);
  device.AddVibration(1, 0.5f, 30.0f);
  ASSERT_EQ(device.GetRequestCount(), 16u);
  bool firstTwoSecond = false, secondTwoSecond = false;
  for (uint32_t i = 0; i < device.GetRequestCount(); ++i) {
    const float intensity = device.GetRequest(i).GetIntensity();
    firstTwoSecond |= intensity == 0.15f;
    secondTwoSecond |= intensity == 0.16f;
  }
  EXPECT_FALSE(firstTwoSecond);  // of two equal ones the earlier goes
  EXPECT_TRUE(secondTwoSecond);
  for (int i = 0; i < 20; ++i) device.AddVibration(0, 0.1f, 1.0f);
  EXPECT_EQ(device.GetRequestCount(), 16u);
}

TEST(PadDeviceTest, TheGlobalSwitchHoldsRequestsAndTheDeviceSwitchOnlyRefusesNewOnes) {
  PadRig rig;
  MappedPadDevice& device = rig.device();
  device.AddVibration(0, 0.7f, 0.05f);
  rig.Step(10);
  ASSERT_FLOAT_EQ(device.GetMotorLevel(0), 0.7f);

  PadDevice::SetGlobalVibrationEnabled(false);
  device.AddVibration(1, 0.9f, 5.0f);
  EXPECT_EQ(device.GetRequestCount(), 1u);
  rig.Step(100);  // the request's timer elapses meanwhile
  EXPECT_EQ(device.GetMotorLevel(0), 0.0f);
  EXPECT_EQ(device.GetRequestCount(), 1u);

  PadDevice::SetGlobalVibrationEnabled(true);
  rig.Step(10);
  EXPECT_FLOAT_EQ(device.GetMotorLevel(0), 0.7f);  // one last time
  EXPECT_EQ(device.GetRequestCount(), 0u);
  rig.Step(10);
  EXPECT_EQ(device.GetMotorLevel(0), 0.0f);

  device.AddVibration(1, 0.3f, 5.0f);
  device.SetVibrationEnabled(false);
  EXPECT_FALSE(rig.pad().IsVibrationEnabled());
  device.AddVibration(1, 0.9f, 5.0f);
  rig.Step(10);
  EXPECT_EQ(device.GetRequestCount(), 1u);
  EXPECT_FLOAT_EQ(device.GetMotorLevel(1), 0.3f);
}

TEST(PadDeviceTest, RequestTimersAreListedAndAFrozenOneDoesNotEnd) {
  const uint32_t before = TimerList::Count();
  {
    PadRig rig;
    MappedPadDevice& device = rig.device();
    device.AddVibration(0, 0.5f, 0.02f);
    device.AddVibration(1, 0.5f, 10.0f);
    EXPECT_EQ(TimerList::Count(), before + 2);
    Timer* timer = ListedTimer(device.GetRequest(0));
    ASSERT_NE(timer, nullptr);
    timer->FreezeAt(GameClock::GetTicks());  // as a pause freezes it
    rig.Step(100);
    EXPECT_EQ(device.GetRequestCount(), 2u);
    timer->flags = 0;  // thawed without moving its span
    timer->frozenAt = 0;
    rig.Step(10);
    EXPECT_EQ(device.GetRequestCount(), 1u);
    EXPECT_EQ(TimerList::Count(), before + 1);
  }
  EXPECT_EQ(TimerList::Count(), before);  // the device's end took the rest
}

TEST(PadDeviceTest, RumbleFollowsThePhysicalInputMovedStronglyLast) {
  PadRig rig;
  const uint32_t a = rig.AddInput("A");
  const uint32_t b = rig.AddInput("B");
  ASSERT_TRUE(rig.BindButton(Pad::Button1, "A"));
  ASSERT_TRUE(rig.BindButton(Pad::Button2, "B"));
  ASSERT_TRUE(rig.Assign());
  MappedPadDevice& device = rig.device();
  const EngineArray<Call>& calls = rig.devices->GetFeedbackCalls();

  device.AddVibration(2, 0.6f, 10.0f);
  rig.Step();
  EXPECT_EQ(calls.Count(), 0u);  // no input moved yet: nowhere to send it

  rig.Set(a, 1.0f);
  rig.Step();
  ASSERT_EQ(calls.Count(), 1u);
  EXPECT_TRUE(calls[0].start);
  EXPECT_EQ(calls[0].code, a);
  EXPECT_EQ(calls[0].fadeTime, 0.25f);
  EXPECT_EQ(calls[0].a, 0.0f);
  EXPECT_EQ(calls[0].b, 0.0f);
  ASSERT_NE(calls[0].motors[0], nullptr);
  EXPECT_FLOAT_EQ(calls[0].motors[0]->GetLevel(0.0f), 0.6f);
  EXPECT_FLOAT_EQ(calls[0].motors[1]->GetLevel(0.0f), 0.6f);
  EXPECT_EQ(calls[0].motors[0]->GetMaximum(), 3.4028235e38f);
  EXPECT_EQ(device.GetActiveFeedbackCode(), a);

  rig.Step();
  EXPECT_EQ(calls.Count(), 1u);  // still the same input: the effect keeps running

  rig.Set(b, 0.9f);
  rig.Step();
  ASSERT_EQ(calls.Count(), 3u);
  EXPECT_FALSE(calls[1].start);
  EXPECT_EQ(calls[1].code, a);
  EXPECT_TRUE(calls[2].start);
  EXPECT_EQ(calls[2].code, b);

  // Levels back to 0: the effect stops.
  PadDevice::SetGlobalVibrationEnabled(false);
  rig.Step();
  ASSERT_EQ(calls.Count(), 4u);
  EXPECT_FALSE(calls[3].start);
  EXPECT_EQ(calls[3].code, b);
  EXPECT_EQ(device.GetActiveFeedbackCode(), 0u);
}

TEST(PadDeviceTest, LevelsAtTheSmallestStepStopTheEffect) {
  PadRig rig;
  const uint32_t a = rig.AddInput("A", 1.0f);
  ASSERT_TRUE(rig.BindButton(Pad::Button1, "A"));
  ASSERT_TRUE(rig.Assign());
  MappedPadDevice& device = rig.device();
  device.AddVibration(0, 0.5f, 0.01f);
  device.AddVibration(2, 1.1920929e-7f, 10.0f);
  rig.Step(10);
  ASSERT_EQ(device.GetActiveFeedbackCode(), a);
  rig.Step(10);
  EXPECT_FLOAT_EQ(device.GetMotorLevel(0), 1.1920929e-7f);
  EXPECT_EQ(device.GetActiveFeedbackCode(), 0u);
  const EngineArray<Call>& calls = rig.devices->GetFeedbackCalls();
  ASSERT_EQ(calls.Count(), 2u);
  EXPECT_FALSE(calls[1].start);
}

TEST(PadDeviceTest, ADeviceGoingAwayStopsItsRunningEffect) {
  PadRig rig;
  const uint32_t a = rig.AddInput("A", 1.0f);
  ASSERT_TRUE(rig.BindButton(Pad::Button1, "A"));
  ASSERT_TRUE(rig.Assign());
  rig.device().AddVibration(0, 0.5f, 10.0f);
  rig.Step();
  ASSERT_EQ(rig.device().GetActiveFeedbackCode(), a);
  // The effect reads the device's motor sources: it must end before they go.
  const uint32_t calls = rig.devices->GetFeedbackCalls().Count();
  Tolm::CriticalSection lock;
  {
    MappedPadDevice second(rig.manager->GetDeviceList(), lock, PadClock::Runtime());
    second.EnableCode(a);
    second.SetMappingKey(rig.key);
    second.AddVibration(0, 0.5f, 10.0f);
    second.Update();
    ASSERT_EQ(second.GetActiveFeedbackCode(), a);
  }
  const EngineArray<Call>& log = rig.devices->GetFeedbackCalls();
  ASSERT_EQ(log.Count(), calls + 2);
  EXPECT_FALSE(log[calls + 1].start);
  EXPECT_EQ(log[calls + 1].code, a);
  lock.Destroy();
}
