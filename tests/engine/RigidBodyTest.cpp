// Rigid body setters: the mass rule on each motion type, damping floors, velocity on fixed
// bodies, motion-type derivation and wake-ups; the physics records beside them.
#include "engine/world/bodies/RigidBody.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/physics/PhysicsRecord.h"
#include "platform/physics/PhysicsWorld.h"
#include "tests/engine/WorldTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace RigidBodyTestFile {

using namespace WorldTest;
using Platform::MotionType;

class RigidBodyTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (ClassDescriptor* d : {ObjectShape::GetStaticDescriptor(), RigidBody::GetStaticDescriptor()}) classes.RegisterClass(d);
    classes.Validate();
    bodyHandle = Make<RigidBody>(&body);
    shapeHandle = Make<ObjectShape>(&shape);
    shape->KitShape.halfExtents[0] = 2.0f;
    body->SetShape(shapeHandle);
  }
  void TearDown() override {
    bodyHandle.Reset();
    shapeHandle.Reset();
    Fixture::TearDown();
  }
  RigidBody* body = nullptr;
  SharedPtr bodyHandle;
  ObjectShape* shape = nullptr;
  SharedPtr shapeHandle;
};

TEST_F(RigidBodyTest, MassRuleByMotionType) {
  struct Case {
    const char* name;
    bool fixed, keyframed;
    float mass;
    float stored;
    bool applied;
    MotionType after;
  };
  const Case cases[] = {
      {"dynamic, too light: replaced", false, false, 0.05f, 10.0f, true, MotionType::Dynamic},
      {"dynamic, not a number: replaced", false, false, NAN, 10.0f, true, MotionType::Dynamic},
      {"dynamic, ordinary", false, false, 3.0f, 3.0f, true, MotionType::Dynamic},
      {"fixed: stored, not applied", true, false, 0.05f, 0.05f, false, MotionType::Fixed},
      {"kinematic: applied, stays kinematic", false, true, 2.0f, 2.0f, true, MotionType::Keyframed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigidBody* b = nullptr;
    SharedPtr h = Make<RigidBody>(&b);
    b->SetShape(shapeHandle);
    b->SetIsFixed(c.fixed);
    b->SetIsKeyframed(c.keyframed);
    b->SetMass(c.mass);
    EXPECT_FLOAT_EQ(b->Mass, c.stored);
    EXPECT_EQ(b->GetBody().motionType, c.after);
    if (c.applied) {
      EXPECT_FLOAT_EQ(b->GetBody().massProperties.mass, c.stored);
      EXPECT_EQ(b->GetBody().shape, &shape->KitShape) << "the shape's kit shape is taken up";
      EXPECT_EQ(b->GetBody().massUpdateState, RigidBody::kMassUpdated);
      EXPECT_GT(b->GetBody().massProperties.inertia[1], b->GetBody().massProperties.inertia[0])
          << "inertia from the shape: the long X side";
    } else {
      EXPECT_EQ(b->GetBody().massProperties.mass, 0.0f);
      EXPECT_EQ(b->GetBody().massUpdateState, 0);
      EXPECT_EQ(b->GetBody().shape, nullptr);
    }
  }
}

TEST_F(RigidBodyTest, DampingHasAFloor) {
  const float cases[][2] = {{0.0f, 0.1f}, {-3.0f, 0.1f}, {NAN, 0.1f}, {0.1f, 0.1f}, {0.7f, 0.7f}};
  for (const auto& c : cases) {
    body->SetLinearDamping(c[0]);
    body->SetAngularDamping(c[0]);
    EXPECT_FLOAT_EQ(body->LinearDamping, c[1]) << c[0];
    EXPECT_FLOAT_EQ(body->GetBody().linearDamping, c[1]);
    EXPECT_FLOAT_EQ(body->AngularDamping, c[1]);
    EXPECT_FLOAT_EQ(body->GetBody().angularDamping, c[1]);
  }
}

TEST_F(RigidBodyTest, AngularVelocityAndMotionTypes) {
  body->SetIsFixed(true);
  body->SetAngularVelocity(zovVector4{1.0f, 2.0f, 3.0f, 0.0f});
  EXPECT_FLOAT_EQ(body->GetAngularVelocity().y, 0.0f) << "a fixed body is left alone";
  EXPECT_FALSE(body->GetBody().awake);

  body->SetIsFixed(false);
  zovMatrix44 m = zovMatrix44::Identity();
  m.SetTranslation(zovVector4{4.0f, 5.0f, 6.0f, 0.0f});
  body->SetMatrix(m);
  EXPECT_FLOAT_EQ(body->GetBody().matrix[13], 5.0f);
  body->GetBody().awake = false;
  body->SetAngularVelocity(zovVector4{1.0f, 2.0f, 3.0f, 0.0f});
  EXPECT_FLOAT_EQ(body->GetAngularVelocity().z, 3.0f);
  EXPECT_TRUE(body->GetBody().awake);

  body->SetIsKeyframed(true);
  EXPECT_EQ(body->GetBody().motionType, MotionType::Keyframed);
  EXPECT_FLOAT_EQ(body->GetAngularVelocity().z, 0.0f) << "kinematic bodies lose their velocities";
  body->GetBody().awake = false;
  body->SetLinearDamping(0.4f);
  body->GetBody().linearDamping = 0.0f;
  body->SetIsKeyframed(false);
  EXPECT_TRUE(body->GetBody().awake) << "clearing the kinematic flag wakes the body";
  EXPECT_EQ(body->GetBody().motionType, MotionType::Dynamic);
  EXPECT_FLOAT_EQ(body->GetBody().linearDamping, 0.4f) << "dynamic again: stored damping written back";
}

TEST_F(RigidBodyTest, ShapeSetterHoldsTheNewShapeAndLetsTheOldGo) {
  ObjectShape* other = nullptr;
  SharedPtr otherHandle = Make<ObjectShape>(&other);
  Handle watch;
  watch.FromObject(shape);
  body->SetShape(otherHandle);
  shapeHandle.Reset();
  HandleManager::Instance().Flush();
  EXPECT_EQ(watch.Get(), nullptr) << "the old shape's owner is gone";
  body->SetShape(body->Shape);  // the same shape again keeps it
  otherHandle.Reset();
  EXPECT_NE(body->Shape.Get(), nullptr);
  body->SetMass(2.0f);
  EXPECT_EQ(body->GetBody().shape, &other->KitShape);
}

TEST_F(RigidBodyTest, PhysicsRecords) {
  Platform::PhysicsWorld world(nullptr);
  Platform::PhysicsRecord record;
  record.world = &world;
  world.GetBodies().push_back(&record);
  record.AddReference();
  EXPECT_FALSE(record.RemoveReference());
  record.pendingRemoval = true;
  EXPECT_FALSE(record.RemoveReference()) << "a pending removal is left to the kit";
  EXPECT_EQ(world.GetBodies().size(), 1u);
  record.pendingRemoval = false;
  record.references = 1;
  EXPECT_TRUE(record.RemoveReference());
  EXPECT_TRUE(world.GetBodies().empty());

  struct Case {
    uint8_t layerByte;
    uint32_t mask;
    float extent;
    bool collected;
  };
  const Case cases[] = {{3, 1u << 3, 1.0f, true}, {3, 1u << 4, 1.0f, false}, {0xE3, 1u << 3, 1.0f, true},
                        {3, 1u << 3, 0.0005f, false}, {31, 1u << 31, 0.001f, true}};
  for (const Case& c : cases) {
    Platform::PhysicsRecord r;
    r.layerByte = c.layerByte;
    r.boxMax[2] = c.extent;
    EXPECT_EQ(r.IsCollectedBy(c.mask), c.collected) << int(c.layerByte) << " " << c.extent;
  }
  Platform::PhysicsRecord r;
  r.layerByte = 0xC5;
  r.SetLayer6(0xFF);
  EXPECT_EQ(r.layerByte, 0xFF);
  r.SetLayer6(0x02);
  EXPECT_EQ(r.layerByte, 0xC2) << "the top two bits stay";
  Platform::MeshShape mesh;
  mesh.indexCount = 10;
  EXPECT_EQ(mesh.GetTriangleCount(), 3u);
}

}  // namespace RigidBodyTestFile
