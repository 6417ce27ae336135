#include "engine/core/pads/PadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "engine/core/FrameClock.h"
#include "engine/core/pads/PadDeviceList.h"
#include "runtime/tessal/Scheduler.h"
#include "tests/engine/PadTestSupport.h"

namespace {

uint32_t GroupSize(PadRig& rig, int32_t key) {
  PadMappingGroup* group = rig.manager->GetDeviceList()->FindGroup(key);
  return group ? group->codes.Count() : 0xFFFFFFFFu;
}

}  // namespace

TEST(PadManagerTest, ConstructionLeavesAnUpdatedDeviceManagerAndEightDevices) {
  PadRig rig;
  InputDeviceManager* devices = rig.manager->GetInputDeviceManager();
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(InputDeviceManager::GetInstance(), devices);
  EXPECT_TRUE(devices->GetStartFlag(0));
  EXPECT_TRUE(devices->GetStartFlag(1));
  EXPECT_EQ(rig.devices->GetUpdateCount(), 1u);
  EXPECT_EQ(rig.devices->GetLastTimeStep(), 0.0f);
  EXPECT_EQ(rig.manager->GetDeviceCount(), 8u);
  EXPECT_EQ(rig.manager->GetPadCount(), 8u);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(rig.manager->GetPadDeviceIndex(i), i);
    EXPECT_EQ(rig.manager->GetPad(i)->GetDevice(), rig.manager->GetDevice(i));
    EXPECT_EQ(rig.manager->GetPadMappingKey(i), -1);
  }
  EXPECT_EQ(rig.manager->GetPad(8), nullptr);
  EXPECT_EQ(rig.manager->GetDevice(8), nullptr);
  EXPECT_EQ(rig.manager->GetPadDeviceIndex(8), 0u);
  EXPECT_EQ(rig.manager->GetPrimaryDevice(1), 1u);
  float x = 0.0f, y = 0.0f;
  rig.manager->GetAxisScales(x, y);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 1.0f);

  PadManager::SetInstance(rig.manager.get());
  rig.manager.reset();
  EXPECT_EQ(PadManager::GetInstance(), nullptr);
  EXPECT_EQ(InputDeviceManager::GetInstance(), nullptr);
}

TEST(PadManagerTest, TheFrameStepUpdatesTheDevicesWithTheFrameTime) {
  PadRig rig;
  const float frame = FrameClock::GetFrameSeconds();
  rig.Step();
  EXPECT_EQ(rig.devices->GetUpdateCount(), 2u);
  EXPECT_EQ(rig.devices->GetLastTimeStep(), frame);
}

TEST(PadManagerTest, BindingStoresEachInputOnceAndEnablesItOnTheDevicesOfTheKey) {
  PadRig rig;
  const uint32_t a = rig.AddInput("A", 1.0f);
  ASSERT_TRUE(rig.Assign(2));
  ASSERT_TRUE(rig.BindButton(Pad::Button1, "A"));
  ASSERT_TRUE(rig.BindButton(Pad::Button3, "A"));
  EXPECT_EQ(GroupSize(rig, rig.key), 1u);
  EXPECT_EQ(rig.device(2).GetEnableMapSize(), 1u);
  EXPECT_EQ(rig.device(0).GetEnableMapSize(), 0u);  // not using the key
  rig.Step();
  EXPECT_TRUE(rig.pad(2).IsButtonDown(Pad::Button1, 0));
  EXPECT_TRUE(rig.pad(2).IsButtonDown(Pad::Button3, 0));
  EXPECT_TRUE(rig.manager->IsPadConnected(2));
  EXPECT_FALSE(rig.manager->IsPadConnected(0));
  (void)a;

  struct Case {
    const char* what;
    int32_t key;
    uint32_t button;
    const char* name;
  };
  const Case refused[] = {
      {"unknown name", rig.key, Pad::Button2, "Nothing"},
      {"key without group", 99, Pad::Button2, "A"},
      {"button out of range", rig.key, 16, "A"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(rig.manager->BindButton(c.key, c.button, PadRig::Entry(c.name))) << c.what;
  }
  EXPECT_FALSE(rig.manager->BindStickHalf(rig.key, 2, 0, PadRig::Entry("A")));
  EXPECT_FALSE(rig.manager->BindStickHalf(rig.key, 0, 4, PadRig::Entry("A")));
  EXPECT_EQ(GroupSize(rig, rig.key), 1u);
}

TEST(PadManagerTest, AssigningAndClearingMappingsRebuildTheEnableMaps) {
  PadRig rig;
  rig.AddInput("A", 1.0f);
  rig.AddInput("B", 1.0f);
  ASSERT_TRUE(rig.BindButton(Pad::Button1, "A"));
  ASSERT_TRUE(rig.BindButton(Pad::Button2, "B"));
  const int32_t other = rig.manager->CreateMapping();
  ASSERT_EQ(other, rig.key + 1);

  MappedPadDevice& device = rig.device(0);
  device.EnableCode(0x70001);  // stale entry: an assignment starts from an empty map
  ASSERT_TRUE(rig.Assign(0));
  EXPECT_EQ(rig.manager->GetPadMappingKey(0), rig.key);
  EXPECT_EQ(device.GetEnableMapSize(), 2u);
  EXPECT_EQ(device.FindCode(0x70001), nullptr);

  EXPECT_FALSE(rig.manager->AssignMapping(0, -1));
  EXPECT_FALSE(rig.manager->AssignMapping(0, 42));
  EXPECT_FALSE(rig.manager->AssignMapping(9, rig.key));
  EXPECT_EQ(rig.manager->GetPadMappingKey(0), rig.key);

  ASSERT_TRUE(rig.manager->AssignMapping(1, other));
  EXPECT_EQ(rig.device(1).GetEnableMapSize(), 0u);

  EXPECT_FALSE(rig.manager->ClearMapping(42));
  ASSERT_TRUE(rig.manager->ClearMapping(rig.key));
  EXPECT_EQ(GroupSize(rig, rig.key), 0u);
  EXPECT_EQ(device.GetEnableMapSize(), 0u);
  EXPECT_EQ(rig.manager->GetPadMappingKey(0), rig.key);  // the mapping stays assigned
}

TEST(PadManagerTest, DeviceChangesEnableAndDisableInputsAcrossTheDevices) {
  PadRig rig;
  const uint32_t a = rig.AddInput("A", 1.0f);
  ASSERT_TRUE(rig.BindButton(Pad::Button1, "A"));
  ASSERT_TRUE(rig.Assign(1));
  ASSERT_TRUE(rig.Assign(3));
  const uint32_t unknown = 0x50009;

  rig.devices->QueueDisable(unknown);
  rig.devices->QueueDisable(0);
  rig.Step();
  for (uint32_t d = 0; d < 8; ++d) EXPECT_EQ(rig.device(d).GetEnableMapSize(), d == 1 || d == 3 ? 1u : 0u) << d;

  rig.devices->QueueDisable(a);
  rig.Step();
  EXPECT_EQ(rig.device(1).FindCode(a)->enabled, 0u);
  EXPECT_EQ(rig.device(3).FindCode(a)->enabled, 0u);
  EXPECT_FALSE(rig.pad(1).IsButtonDown(Pad::Button1, 0));
  EXPECT_FALSE(rig.manager->IsPadConnected(1));

  rig.devices->QueueEnable(a);
  rig.devices->QueueEnable(unknown);
  rig.Step();
  EXPECT_EQ(rig.device(1).FindCode(a)->enabled, 1u);
  EXPECT_EQ(rig.device(3).FindCode(a)->enabled, 1u);
  EXPECT_TRUE(rig.pad(1).IsButtonDown(Pad::Button1, 0));
  // A code no device had goes to the first device only.
  ASSERT_NE(rig.device(0).FindCode(unknown), nullptr);
  EXPECT_EQ(rig.device(0).FindCode(unknown)->enabled, 1u);
  for (uint32_t d = 1; d < 8; ++d) EXPECT_EQ(rig.device(d).FindCode(unknown), nullptr) << d;
}

TEST(PadManagerTest, FillingAnEntryTakesNamesUpTo47CharactersAndTheDeviceFields) {
  PadRig rig;
  const std::string longest(47, 'n');
  const std::string tooLong(48, 'n');
  rig.AddInput(longest.c_str());
  PadBindingEntry entry;
  entry.flags = 0xF0000F00u | 0x0FFFF000u;  // device fields are replaced, the rest kept
  ASSERT_TRUE(rig.manager->FillBindingEntry(nullptr, longest.c_str(), entry));
  EXPECT_EQ(std::string(entry.name), longest);
  EXPECT_EQ(entry.name[47], 0);
  EXPECT_EQ(entry.flags, 0xF0000F00u | (PadRig::kDeviceKind << 12) | (0x5Au << 16) | (0x3u << 24));

  struct Case {
    const char* what;
    const char* name;
  };
  const Case refused[] = {{"48 characters", tooLong.c_str()}, {"null", nullptr}, {"unknown", "Nothing"}};
  for (const Case& c : refused) {
    PadBindingEntry e;
    e.name[0] = 'x';
    EXPECT_FALSE(rig.manager->FillBindingEntry(rig.manager->GetInputDeviceManager(), c.name, e)) << c.what;
    EXPECT_EQ(e.name[0], 0) << c.what;
  }
}

TEST(PadManagerTest, DisplayTextsNameKnownInputsOnly) {
  PadRig rig;
  const uint32_t code = rig.devices->AddObject(rig.physical, "Trigger", "Right trigger", "axis");
  ASSERT_NE(code, 0u);
  EXPECT_STREQ(rig.manager->GetInputDisplayName(PadRig::Entry("Trigger")), "Right trigger");
  EXPECT_STREQ(rig.manager->GetInputObjectInfo(PadRig::Entry("Trigger")), "axis");
  EXPECT_EQ(rig.manager->GetInputDisplayName(PadRig::Entry("Nothing")), nullptr);
  EXPECT_EQ(rig.manager->GetInputObjectInfo(PadRig::Entry("Nothing")), nullptr);
  // A name that fills the whole array is still read within it.
  PadBindingEntry unterminated;
  for (char& c : unterminated.name) c = 'z';
  EXPECT_EQ(rig.manager->GetInputDisplayName(unterminated), nullptr);
}

TEST(PadManagerTest, DetectionListsTheActiveSubInputsOfNamedObjects) {
  PadRig rig;
  const uint32_t hat = rig.devices->AddObject(rig.physical, "Hat", "", "", 4, 2);
  const uint32_t quiet = rig.devices->AddObject(rig.physical, "Quiet", "", "", 2, 1);
  const uint32_t nameless = rig.devices->AddObject(rig.physical, nullptr, "", "", 1, 1);
  ASSERT_NE(nameless, 0u);
  (void)quiet;
  EngineArray<PadBindingEntry> found;
  EXPECT_FALSE(rig.manager->DetectPressedInputs(found));
  EXPECT_EQ(found.Count(), 0u);

  rig.devices->SetSubInputActive(hat, 1, true);
  rig.devices->SetSubInputActive(hat, 3, true);
  rig.devices->SetSubInputActive(nameless, 0, true);
  ASSERT_TRUE(rig.manager->DetectPressedInputs(found));
  ASSERT_EQ(found.Count(), 2u);
  const uint32_t fields = 0x40000000u | (PadRig::kDeviceKind << 12) | (0x5Au << 16) | (0x3u << 24) | (2u << 8);
  EXPECT_EQ(found[0].flags, fields | 1u);
  EXPECT_EQ(found[1].flags, fields | 3u);
  EXPECT_STREQ(found[0].name, "Hat");
  // The entry binds the input it describes.
  EXPECT_TRUE(rig.manager->BindButton(rig.key, Pad::Button4, found[0]));
}

TEST(PadManagerTest, ACompositeBindingReadsItsStrongestInput) {
  PadRig rig;
  const uint32_t a = rig.AddInput("A"), b = rig.AddInput("B"), c = rig.AddInput("C");
  ASSERT_TRUE(rig.Assign());
  EngineArray<PadBindingEntry> entries;
  entries.PushBack(PadRig::Entry("A"));
  entries.PushBack(PadRig::Entry("B"));
  ASSERT_TRUE(rig.manager->BindButtonMulti(rig.key, Pad::ShoulderLeft1, entries));
  EXPECT_EQ(GroupSize(rig, rig.key), 2u);
  EXPECT_EQ(rig.device().GetEnableMapSize(), 2u);
  rig.Set(a, 0.3f);
  rig.Set(b, 0.6f);
  rig.Step();
  EXPECT_FLOAT_EQ(rig.pad().GetButtonValue(Pad::ShoulderLeft1, 0), 0.6f);
  rig.Set(b, 0.0f);
  rig.Step();
  EXPECT_FLOAT_EQ(rig.pad().GetButtonValue(Pad::ShoulderLeft1, 0), 0.3f);

  // Nothing new for the group: refused, the earlier binding stays.
  EXPECT_FALSE(rig.manager->BindButtonMulti(rig.key, Pad::ShoulderLeft2, entries));
  EngineArray<PadBindingEntry> none;
  EXPECT_FALSE(rig.manager->BindButtonMulti(rig.key, Pad::ShoulderLeft2, none));
  EXPECT_FALSE(rig.manager->BindButtonMulti(42, Pad::ShoulderLeft2, entries));

  // An unknown name takes the call's new codes back out of the group; the binding still reads them.
  EngineArray<PadBindingEntry> mixed;
  mixed.PushBack(PadRig::Entry("C"));
  mixed.PushBack(PadRig::Entry("Nothing"));
  ASSERT_TRUE(rig.manager->BindButtonMulti(rig.key, Pad::ShoulderRight1, mixed));
  EXPECT_EQ(GroupSize(rig, rig.key), 2u);
  rig.Set(c, 1.0f);
  rig.Step();
  EXPECT_TRUE(rig.pad().IsButtonDown(Pad::ShoulderRight1, 0));
}

TEST(PadManagerTest, DevicesMoveBetweenPadsByExchange) {
  PadRig rig;
  Pad& zero = rig.pad(0);
  ASSERT_TRUE(rig.pad(3).Capture(26));
  rig.manager->AssignDeviceToPad(0, 3);
  EXPECT_EQ(rig.manager->GetPadDeviceIndex(0), 3u);
  EXPECT_EQ(rig.manager->GetPadDeviceIndex(3), 0u);
  EXPECT_EQ(zero.GetOwner(), 26u);  // the capture travels with the device
  rig.manager->AssignDeviceToPad(0, 3);  // already there
  EXPECT_EQ(rig.manager->GetPadDeviceIndex(0), 3u);
  rig.manager->AssignDeviceToPad(0, 20);  // no pad has it
  EXPECT_EQ(rig.manager->GetPadDeviceIndex(0), 3u);

  rig.manager->SetPrimaryDevice(1, 5);
  EXPECT_EQ(rig.manager->GetPrimaryDevice(1), 5u);
  EXPECT_EQ(rig.manager->GetPadDeviceIndex(1), 5u);
  rig.manager->SetPrimaryDevice(1, 8);  // past the devices: not remembered
  EXPECT_EQ(rig.manager->GetPrimaryDevice(1), 5u);

  rig.manager->SetAxisScaleX();
  float x = 0.0f, y = 0.0f;
  rig.manager->GetAxisScales(x, y);
  EXPECT_EQ(x, 0.06f);
  EXPECT_EQ(y, 1.0f);
}

namespace {

std::atomic<bool> g_createdOnCaller{true};
std::thread::id g_caller;

InputDeviceManager* CreateRecordingThread() {
  g_createdOnCaller.store(std::this_thread::get_id() == g_caller);
  return Tolm::New<ScriptedInputDeviceManager>(nullptr);
}

}  // namespace

TEST(ThreadedPadManagerTest, TheDeviceManagerIsCreatedOnAWorkerBeforeConstructionReturns) {
  ASSERT_NE(Tessal::Init(Tessal::Parameters()), nullptr);
  g_caller = std::this_thread::get_id();
  InputDeviceManager::SetCreator(&CreateRecordingThread);
  {
    PadManager manager(PadClock::Runtime());
    auto* devices = static_cast<ScriptedInputDeviceManager*>(manager.GetInputDeviceManager());
    ASSERT_NE(devices, nullptr);
    EXPECT_FALSE(g_createdOnCaller.load());
    EXPECT_EQ(devices->GetUpdateCount(), 1u);
    EXPECT_TRUE(devices->GetStartFlag(1));
    EXPECT_EQ(manager.GetDeviceCount(), 8u);
    manager.Update();
    EXPECT_EQ(devices->GetUpdateCount(), 2u);
  }
  InputDeviceManager::SetCreator(nullptr);
  Tessal::Shutdown();
}
