// The point-axis camera: the damped follow of its target, the value-map keys it seeds each frame,
// which modifiers run under which switches, activation, and its stored form.
#include "engine/camera/PointAxisCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/engine/RecordStreamSupport.h"
#include "tests/engine/WorldTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PointAxisCameraTestFile {

using namespace WorldTest;

struct FixedTarget final : ITargetTracker {
  zovMatrix44 matrix = zovMatrix44::Identity();
  zovMatrix44 GetTargetMatrix() const override { return matrix; }
  void MoveTo(float x, float y, float z) { matrix.SetTranslation(zovVector4{x, y, z, 0.0f}); }
};

class PointAxisCameraTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (ClassDescriptor* d :
         {DampingMethod::GetStaticDescriptor(), SpringDampingMethod::GetStaticDescriptor(),
          CameraModifier::GetStaticDescriptor(), BasePositionOrientationModifier::GetStaticDescriptor(),
          FollowTargetModifier::GetStaticDescriptor(), CameraTargetModifier::GetStaticDescriptor(),
          ScreenFramingModifier::GetStaticDescriptor(), RollModifier::GetStaticDescriptor(),
          EulerModifier::GetStaticDescriptor(), Camera::GetStaticDescriptor(), PointAxisCamera::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    cameraHandle = Make<PointAxisCamera>(&camera);
    camera->Initialize();
  }
  void TearDown() override {
    cameraHandle.Reset();
    Fixture::TearDown();
  }
  static constexpr float kFrame = 1.0f / 30.0f;
  PointAxisCamera* camera = nullptr;
  SharedPtr cameraHandle;
  FixedTarget target;
};

TEST_F(PointAxisCameraTest, RegistersItsSixModifiersInPropertyOrderOnce) {
  camera->Initialize();  // again, as after a second load
  const CameraModifier* expected[] = {&camera->BasePositionOrientation, &camera->FollowTarget, &camera->CameraTarget,
                                      &camera->ScreenFraming, &camera->Roll, &camera->Euler};
  ASSERT_EQ(camera->GetModifiers().Count(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(camera->GetModifiers()[i], expected[i]) << i;
    EXPECT_EQ(expected[i]->GetOwner(), camera);
  }
}

TEST_F(PointAxisCameraTest, ActivationWithATargetJumpsWithoutLag) {
  target.MoveTo(10.0f, 20.0f, 30.0f);
  camera->SetTarget(&target);
  camera->Activate();
  EXPECT_FLOAT_EQ(camera->GetDampedTarget().Get().y, 20.0f);
  EXPECT_FLOAT_EQ(camera->GetDampedTarget().previous.z, 30.0f);
  EXPECT_FLOAT_EQ(camera->GetValues().GetVector(PointAxisCamera::KeyTargetPosition).x, 10.0f);
  EXPECT_FLOAT_EQ(camera->GetValues().GetFloat(PointAxisCamera::KeyActivated), 1.0f);
  camera->Update(kFrame);
  EXPECT_FLOAT_EQ(camera->GetValues().GetVector(PointAxisCamera::KeyLookAt).x, 10.0f) << "already there: no lag";

  // Without a target the activation leaves the damped position where it is.
  PointAxisCamera* other = nullptr;
  SharedPtr otherHandle = Make<PointAxisCamera>(&other);
  other->Activate();
  EXPECT_FALSE(other->GetValues().Has(PointAxisCamera::KeyTargetPosition));
  EXPECT_FLOAT_EQ(other->GetValues().GetFloat(PointAxisCamera::KeyActivated), 1.0f);
}

TEST_F(PointAxisCameraTest, FollowsThroughTheSpringAndSeedsTheKeys) {
  camera->Activate();
  target.MoveTo(3.0f, 0.0f, 0.0f);
  camera->SetTarget(&target);
  camera->CameraTargetDistance = 7.5f;
  camera->Update(kFrame);
  const float step = 3.0f * (1.0f - std::exp(-15.0f * kFrame));
  const CameraValueMap& v = camera->GetValues();
  EXPECT_NEAR(v.GetVector(PointAxisCamera::KeyTargetPosition).x, step, 1e-5f);
  EXPECT_NEAR(v.GetVector(PointAxisCamera::KeyLookAt).x, step, 1e-5f);
  EXPECT_EQ(v.Find(PointAxisCamera::KeyDirection)->kind, CameraValueMap::Kind::Vector);
  EXPECT_EQ(v.Find(PointAxisCamera::KeyFraming)->kind, CameraValueMap::Kind::Float2);
  EXPECT_FLOAT_EQ(v.GetFloat(PointAxisCamera::KeyAngle, -1.0f), 0.0f);
  EXPECT_FLOAT_EQ(v.GetFloat(PointAxisCamera::KeyTargetDistance), 7.5f);

  // The target goes: the damped position converges to the origin and both keys follow it.
  camera->SetTarget(nullptr);
  float last = v.GetVector(PointAxisCamera::KeyTargetPosition).x;
  for (int i = 0; i < 200; ++i) {
    camera->Update(kFrame);
    const float now = v.GetVector(PointAxisCamera::KeyTargetPosition).x;
    ASSERT_LE(now, last);
    EXPECT_EQ(now, v.GetVector(PointAxisCamera::KeyLookAt).x);
    last = now;
  }
  EXPECT_EQ(last, 0.0f) << "within the epsilon the value snaps to the goal";
}

TEST_F(PointAxisCameraTest, OptionalModifiersNeedBothTheirSwitchAndTheirOwnFlag) {
  struct Case {
    bool use, enabled, runs;
  };
  const Case cases[] = {{false, true, false}, {true, false, false}, {true, true, true}, {false, false, false}};
  // The three switched modifiers, as their base class.
  const auto framing = [](PointAxisCamera& c) -> CameraModifier& { return c.ScreenFraming; };
  const auto roll = [](PointAxisCamera& c) -> CameraModifier& { return c.Roll; };
  const auto euler = [](PointAxisCamera& c) -> CameraModifier& { return c.Euler; };
  struct Switched {
    const char* name;
    bool PointAxisCamera::*use;
    CameraModifier& (*get)(PointAxisCamera&);
  };
  const Switched switched[] = {{"screen framing", &PointAxisCamera::UseScreenFramingModifier, framing},
                               {"roll", &PointAxisCamera::UseRollModifier, roll},
                               {"euler", &PointAxisCamera::UseEulerModifier, euler}};
  for (const Switched& s : switched) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(s.name) + (c.use ? " use" : " off") + (c.enabled ? " enabled" : " disabled"));
      PointAxisCamera* cam = nullptr;
      SharedPtr h = Make<PointAxisCamera>(&cam);
      cam->*s.use = c.use;
      s.get(*cam).ModifierEnabled = c.enabled;
      cam->Update(kFrame);
      EXPECT_EQ(s.get(*cam).GetRunCount(), c.runs ? 1u : 0u);
      EXPECT_EQ(cam->FollowTarget.GetRunCount(), 1u) << "the unswitched modifiers run on their own flag";
    }
  }
  camera->BasePositionOrientation.ModifierEnabled = false;
  camera->CameraTarget.ModifierEnabled = false;
  camera->Update(kFrame);
  EXPECT_EQ(camera->BasePositionOrientation.GetRunCount(), 0u);
  EXPECT_EQ(camera->CameraTarget.GetRunCount(), 0u);
  EXPECT_EQ(camera->FollowTarget.GetRunCount(), 1u);
}

using RecordStream::Bytes;

Bytes Stored() {
  Bytes b;
  RecordStream::F32(b, 6.0f);
  RecordStream::F32(b, 4.0f);
  for (uint8_t flag : {1, 0, 1, 1, 0, 1, 1, 1, 0}) RecordStream::U8(b, flag);
  return b;
}

TEST_F(PointAxisCameraTest, StoredFormReadsAndClones) {
  StreamTest::ItemSource items;
  ASSERT_TRUE(RecordStream::ReadWith(items, Stored(), [&](BufferedReader& r) { return camera->SerializeProperties(r); }));
  EXPECT_FLOAT_EQ(camera->CameraTargetDistance, 6.0f);
  EXPECT_FLOAT_EQ(camera->TargetDampingMethod.DampingFactor, 4.0f);
  EXPECT_TRUE(camera->UseScreenFramingModifier);
  EXPECT_FALSE(camera->UseRollModifier);
  EXPECT_FALSE(camera->FollowTarget.ModifierEnabled);
  EXPECT_FALSE(camera->Euler.ModifierEnabled);
  auto* copy = dynamic_cast<PointAxisCamera*>(camera->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  SharedPtr copyHandle;
  copyHandle.FromObject(copy);
  copy->Initialize();
  EXPECT_FLOAT_EQ(copy->TargetDampingMethod.DampingFactor, 4.0f);
  EXPECT_FALSE(copy->FollowTarget.ModifierEnabled);
  EXPECT_TRUE(copy->Roll.ModifierEnabled);
  EXPECT_EQ(copy->GetModifiers()[0], &copy->BasePositionOrientation) << "the copy registers its own modifiers";
}

// Damaged stored forms: a refused read changes nothing, and whatever is read, a frame stays
// finite or leaves the position where it was.
TEST_F(PointAxisCameraTest, DamagedStoredFormsAreRefusedWhole) {
  StreamTest::ItemSource items;
  std::mt19937 random(167);
  for (int i = 0; i < 200; ++i) {
    Bytes bytes = Stored();
    for (uint32_t e = 1 + random() % 3; e > 0; --e) {
      if (random() % 2)
        bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      else
        bytes.resize(random() % bytes.size());
      if (bytes.empty()) bytes.push_back(0);
    }
    PointAxisCamera* cam = nullptr;
    SharedPtr h = Make<PointAxisCamera>(&cam);
    if (!RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return cam->SerializeProperties(r); })) {
      EXPECT_EQ(cam->CameraTargetDistance, 0.0f);
      EXPECT_EQ(cam->TargetDampingMethod.DampingFactor, 15.0f);
      EXPECT_TRUE(cam->Euler.ModifierEnabled);
    }
    target.MoveTo(1.0f, 2.0f, 3.0f);
    cam->SetTarget(&target);
    cam->Activate();
    target.MoveTo(4.0f, 5.0f, 6.0f);
    cam->Update(kFrame);
    const zovVector4 p = cam->GetDampedTarget().Get();
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  }
}

}  // namespace PointAxisCameraTestFile
