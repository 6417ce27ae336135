#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/data/utilities/EngineRandom.h"
#include "engine/data/utilities/ExponentialTable.h"
#include "engine/data/utilities/Octree.h"
#include "engine/data/utilities/RelativeNavMeshElementRef.h"
#include "engine/data/utilities/RotationTree.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"
#include "tests/engine/StreamTestSupport.h"

// ---- Engine random generator and weighted choice ----

TEST(EngineRandomTest, LinearCongruentialStepAndUniformDraw) {
  EngineRandomGenerator a(0), b(0);
  EXPECT_EQ(a.Next(), 1013904223u);
  EXPECT_EQ(a.Next(), 1013904223u * 1664525u + 1013904223u);  // modulo 2^32
  b.Next();
  b.Next();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.Next(), b.Next());
  // The draw keeps the low 28 bits: 0x0FFFFFFF is the largest, just below 1.
  EngineRandomGenerator c(0);
  c.Seed((0xFFFFFFFFu - 1013904223u) * 4276115653u);  // 4276115653 = 1664525^-1 mod 2^32
  EXPECT_EQ(c.Uniform(), float(0x0FFFFFFF) / 268435456.0f);
  EXPECT_LT(c.Uniform(), 1.0f);
}

TEST(EngineRandomTest, WeightedChoiceWalksFromTheLastOption) {
  // Drive r through the generator's state: Uniform() of the state before s is (s & 0x0FFFFFFF) / 2^28.
  const auto stateBefore = [](uint32_t next) { return (next - 1013904223u) * 4276115653u; };
  const auto choose = [&](const std::vector<float>& w, float total, uint32_t nextState) {
    EngineRandomGenerator g(stateBefore(nextState));
    return EngineRandom::WeightedChoice(w.data(), int32_t(w.size()), total, &g);
  };
  const uint32_t zero = 0, half = 0x08000000, almostOne = 0x0FFFFFFF;
  struct Case {
    std::vector<float> weights;
    float total;
    uint32_t draw;
    int32_t want;
  } const cases[] = {
      {{1, 0, 0}, 1, half, 0},       // only index 0 reaches r
      {{1, 0, 0}, 1, almostOne, 0},
      {{1, 0, 0}, 1, zero, 2},       // r = 0: the last index already has sum 0 >= 0
      {{1, 1, 1, 1}, 4, half, 2},    // r = 2: sums 1, 2 -> index 2
      {{1, 1}, 10, half, 1},         // total above the sum: r = 5 is never reached
      {{0, 0, 0}, 0, half, 2},       // zero weights and total: r = 0, defined
      {{0, 0, 0}, 1, half, 2},       // zero weights, positive total: nothing reaches r
      {{1, 2}, std::numeric_limits<float>::quiet_NaN(), half, 1},
      {{std::numeric_limits<float>::quiet_NaN(), 1}, 2, almostOne, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.weights.size() << " options, total " << c.total << ", draw " << c.draw);
    EXPECT_EQ(choose(c.weights, c.total, c.draw), c.want);
  }
  const float w = 1;
  EXPECT_EQ(EngineRandom::WeightedChoice(&w, 0, 1, nullptr), -1);
  EXPECT_EQ(EngineRandom::WeightedChoice(nullptr, 3, 1, nullptr), -1);
}

TEST(EngineRandomTest, GlobalGeneratorLifecycle) {
  int system = 0;
  EngineRandom::Create(&system);
  ASSERT_NE(EngineRandom::Generator(), nullptr);
  EXPECT_EQ(EngineRandom::EngineSystem(), &system);
  const float weights[2] = {1, 1};
  const int32_t pick = EngineRandom::WeightedChoice(weights, 2, 2);
  EXPECT_TRUE(pick == 0 || pick == 1);
  EngineRandom::Destroy();
  EXPECT_EQ(EngineRandom::Generator(), nullptr);
  EXPECT_EQ(EngineRandom::EngineSystem(), nullptr);
  EXPECT_EQ(EngineRandom::WeightedChoice(weights, 2, 2), 1);  // no generator: r = 0
}

// ---- Exponential decay table ----

TEST(ExponentialTableTest, EntriesArePowersUpToTheTruncatedCount) {
  ExponentialTable t(0.5f, 4.0f, 2.9f);
  EXPECT_EQ(t.Steps(), 2u);
  EXPECT_EQ(t[0], 1.0f);
  EXPECT_EQ(t[1], 0.5f);
  EXPECT_EQ(t[2], 0.25f);
  EXPECT_EQ(t[3], 0.0f);  // beyond n: untouched
  t.SetRate(1.0f);
  EXPECT_EQ(t[2], 1.0f / 16.0f);
  t.SetBase(2.0f);
  EXPECT_EQ(t[1], 0.5f);
  t.SetCount(3.0f);
  EXPECT_EQ(t[3], 0.125f);
  ExponentialTable2 longer(1.0f, 2.0f, 7.0f, 8.0f, 1.0f);
  EXPECT_EQ(longer.extra1, 7.0f);
  EXPECT_EQ(longer[1], 0.5f);
}

TEST(ExponentialTableTest, CountsOutsideTheTableAreHeldToIt) {
  struct Case {
    float count;
    uint32_t steps;
  } const cases[] = {{0.0f, 0}, {0.99f, 0}, {-3.0f, 0}, {std::nanf(""), 0}, {31.0f, 31},
                     {31.9f, 31}, {32.0f, 31}, {1e30f, 31}, {std::numeric_limits<float>::infinity(), 31}};
  for (const Case& c : cases) {
    ExponentialTable t(1.0f, 2.0f, c.count);  // would write past the table if n were not held
    EXPECT_EQ(t.Steps(), c.steps) << c.count;
    EXPECT_EQ(t[0], 1.0f);
  }
  ExponentialTable t(1.0f, 2.0f, 100.0f);
  EXPECT_EQ(t[31], std::ldexp(1.0f, -31));
}

// ---- Octree ----

// File-local names stay unique when this file is compiled in a batch with others.
namespace DataUtilitiesTestFile {

OctreeItem Item(float x0, float y0, float z0, float x1, float y1, float z1) {
  OctreeItem item{{x0, y0, z0}, {x1, y1, z1}, nullptr};
  return item;
}

int Depth(const OctreeNode* n) {
  int d = 0;
  for (; n->parent != nullptr; n = n->parent) ++d;
  return d;
}

// A root over [0, 8]^3 with its centre at (4, 4, 4), as a split of its items would make it.
struct OctreeFixture : testing::Test {
  OctreeNode root;
  OctreeItem whole = Item(0, 0, 0, 8, 8, 8);
  void SetUp() override {
    Octree::Insert(&root, &whole);
    Octree::RecomputeBounds(&root);
    root.centre[0] = root.centre[1] = root.centre[2] = 4.0f;
    root.centreValid = true;
  }
};


TEST_F(OctreeFixture, ItemsDescendByOctantUnlessTooLarge) {
  EXPECT_EQ(whole.node, &root);  // as large as the root's bounds: stays there
  // Exactly one eighth of the root's volume descends (the test is strict); more does not.
  OctreeItem eighth = Item(0, 0, 0, 4, 4, 4);
  OctreeItem bigger = Item(0, 0, 0, 4.1f, 4, 4);
  OctreeItem high = Item(5, 1, 6, 6, 2, 7);
  Octree::Insert(&root, &eighth);
  Octree::Insert(&root, &bigger);
  Octree::Insert(&root, &high);
  EXPECT_EQ(eighth.node, root.children[7]);  // below the centre on x, y and z
  EXPECT_EQ(bigger.node, &root);
  EXPECT_EQ(high.node, root.children[2]);  // x above, y below, z above -> bit 1 only
  EXPECT_EQ(high.node->parent, &root);
  EXPECT_EQ(Octree::ChooseChild(&root, high.min, high.max), 2);
  // A new child has no centre yet: items stop there until it is split.
  EXPECT_EQ(Octree::ChooseChild(root.children[2], high.min, high.max), -1);
}

TEST_F(OctreeFixture, RemovingTheLastItemCollapsesEmptyNodesUpToTheRoot) {
  OctreeItem small = Item(1, 1, 1, 1.5f, 1.5f, 1.5f);
  Octree::Insert(&root, &small);
  OctreeNode* leaf = small.node;
  ASSERT_EQ(Depth(leaf), 1);
  // Split the leaf so the item goes one level deeper.
  OctreeItem other = Item(3, 3, 3, 3.5f, 3.5f, 3.5f);
  Octree::Insert(&root, &other);
  Octree::RecomputeBounds(leaf);
  Octree::Split(leaf);
  ASSERT_EQ(Depth(small.node), 2);
  ASSERT_EQ(Depth(other.node), 2);

  Octree::Remove(small.node, &small, small.min, small.max);
  EXPECT_EQ(small.node, nullptr);
  EXPECT_TRUE(leaf->centreValid);  // still has the other child
  Octree::Remove(other.node, &other, other.min, other.max);
  EXPECT_FALSE(root.HasChildren());  // both levels collapsed
  EXPECT_FALSE(root.centreValid);    // the root lost its last child: it recomputes at its next split
  EXPECT_EQ(root.items.size(), 1u);  // the root itself stays
  EXPECT_TRUE(root.boundsValid);     // the removed boxes lay strictly inside the root's bounds
  Octree::Remove(&root, &whole, whole.min, whole.max);
  EXPECT_FALSE(root.boundsValid);  // this one set them
  EXPECT_TRUE(root.items.empty());
}

TEST_F(OctreeFixture, RemoveSearchesAncestorsAndInvalidatesOnlyTouchedBounds) {
  OctreeItem small = Item(1, 1, 1, 2, 2, 2);
  Octree::Insert(&root, &small);
  // Asked at a node below the one holding it, removal climbs to the holder.
  OctreeItem deep = Item(1, 1, 1, 1.2f, 1.2f, 1.2f);
  Octree::Insert(&root, &deep);
  ASSERT_EQ(deep.node, small.node);
  Octree::RecomputeBounds(&root);
  Octree::Remove(&root, &small, small.min, small.max);  // wrong node given: not found at the root
  EXPECT_NE(small.node, nullptr);
  EXPECT_TRUE(root.boundsValid);  // strictly inside the root's bounds
  Octree::Remove(deep.node, &small, small.min, small.max);
  EXPECT_EQ(small.node, nullptr);
  EXPECT_EQ(deep.node->items.count(&small), 0u);
}

TEST_F(OctreeFixture, MoveWithinTheOctantKeepsTheNodeAndAcrossMovesIt) {
  OctreeItem item = Item(1, 1, 1, 2, 2, 2);
  Octree::Insert(&root, &item);
  OctreeNode* node = item.node;
  const float nearMin[3] = {1.5f, 1.5f, 1.5f}, nearMax[3] = {2.5f, 2.5f, 2.5f};
  Octree::Move(&root, &item, nearMin, nearMax);
  EXPECT_EQ(item.node, node);
  EXPECT_EQ(item.min[0], 1.5f);
  const float farMin[3] = {6, 6, 6}, farMax[3] = {7, 7, 7};
  Octree::Move(&root, &item, farMin, farMax);
  EXPECT_EQ(item.node, root.children[0]);  // all above the centre
  EXPECT_EQ(root.children[7], nullptr);    // the old leaf emptied and went away
  EXPECT_EQ(item.node->items.count(&item), 1u);
}

TEST_F(OctreeFixture, RecomputeBoundsWeighsChildCentres) {
  OctreeItem a = Item(1, 1, 1, 2, 2, 2);
  Octree::Insert(&root, &a);
  OctreeNode* child = a.node;
  Octree::RecomputeBounds(child);
  EXPECT_EQ(child->centre[0], 1.5f);
  Octree::SetChildWeight(3);
  root.boundsValid = false;
  Octree::RecomputeBounds(&root);
  // (whole's centre 4 + 3 * 1.5) / (1 + 3)
  EXPECT_FLOAT_EQ(root.centre[0], (4.0f + 3 * 1.5f) / 4.0f);
  EXPECT_EQ(root.boundsMin[0], 0.0f);
  EXPECT_EQ(root.boundsMax[2], 8.0f);
  Octree::SetChildWeight(50);
}

// ---- Rotation tree ----

zovQuaternion AboutZ(float angle) {
  return zovQuaternion{0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2)};
}
float AngleAboutZ(const zovQuaternion& q) { return 2.0f * std::atan2(q.z, q.w); }

TEST(RotationTreeTest, EvaluatesTheInterpolationAtAnyDepth) {
  const zovQuaternion q0 = AboutZ(0.0f), q1 = AboutZ(1.2f);
  for (int depth : {1, 2, 5}) {
    RotationTreeNode root;
    RotationTree::Build(root, q0, q1, 2.0f, 4.0f, depth);
    EXPECT_EQ(root.left == nullptr, depth == 1);
    zovQuaternion out;
    for (float t : {2.0f, 2.3f, 3.0f, 3.7f, 4.0f}) {
      ASSERT_TRUE(RotationTree::Evaluate(root, t, out)) << t;
      EXPECT_NEAR(AngleAboutZ(out), 1.2f * (t - 2.0f) / 2.0f, 1e-5f) << depth << " " << t;
    }
    EXPECT_FALSE(RotationTree::Evaluate(root, 1.99f, out));
    EXPECT_FALSE(RotationTree::Evaluate(root, 4.01f, out));
    EXPECT_FALSE(RotationTree::Evaluate(root, std::nanf(""), out));
  }
}

TEST(RotationTreeTest, MidpointsBelongToTheRightHalfAndZeroWidthIsDefined) {
  RotationTreeNode root;
  RotationTree::Build(root, AboutZ(0.0f), AboutZ(1.0f), 0.0f, 1.0f, 2);
  zovQuaternion out;
  // Break the cached halves apart to see which one answers at t = 0.5.
  root.left->q1 = root.left->qm = AboutZ(-3.0f);
  ASSERT_TRUE(RotationTree::Evaluate(root, 0.5f, out));
  EXPECT_NEAR(AngleAboutZ(out), 0.5f, 1e-6f);

  RotationTreeNode flat;
  RotationTree::Build(flat, AboutZ(0.0f), AboutZ(1.0f), 3.0f, 3.0f, 1);
  ASSERT_TRUE(RotationTree::Evaluate(flat, 3.0f, out));
  EXPECT_TRUE(std::isfinite(out.w));
  EXPECT_NEAR(AngleAboutZ(out), 0.5f, 1e-6f);  // the midpoint rotation
}

// ---- Navigation-mesh element reference ----

TEST(RelativeNavMeshElementRefTest, PacksIndexAndTag) {
  RelativeNavMeshElementRef ref;
  EXPECT_TRUE(ref.IsNone());
  EXPECT_EQ(ref.ElementIndex(), 4095);
  EXPECT_EQ(ref.ElementTag(), 15);
  ref.value = 0x1234;
  EXPECT_EQ(ref.ElementIndex(), 0x123);
  EXPECT_EQ(ref.ElementTag(), 4);
  // Reading stored properties: the index keeps the tag, the tag only replaces the low 4 bits.
  ref.SetElementIndex(0xABC);
  EXPECT_EQ(ref.value, 0xABC4);
  ref.SetElementTag(0x1F);
  EXPECT_EQ(ref.value, 0xABCF);
  ref.SetElementIndex(0xFFFF);  // wider than 12 bits: only what fits
  EXPECT_EQ(ref.ElementIndex(), 0xFFF);
  ref.Reset();
  EXPECT_EQ(ref.value, 0xFFFF);
}


StreamTest::Bytes WriteRef(RelativeNavMeshElementRef ref, Serializer::Mode mode) {
  return StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    s.mode = mode;
    RelativeNavMeshElementRef::GetStaticDescriptor()->structureSerialize(s, &ref);
  });
}

RelativeNavMeshElementRef ReadRef(StreamTest::ItemSource& items, const StreamTest::Bytes& bytes, Serializer::Mode mode,
                                  uint16_t start = RelativeNavMeshElementRef::kNone) {
  StreamTest::Reader reader(items, bytes);
  Serializer s(&reader.stream);
  s.mode = mode;
  RelativeNavMeshElementRef ref;
  ref.value = start;
  RelativeNavMeshElementRef::GetStaticDescriptor()->structureSerialize(s, &ref);
  return ref;
}


TEST(RelativeNavMeshElementRefTest, SerializedAsIndexThenTagAndRoundTrips) {
  StreamTest::ItemSource items;
  EXPECT_EQ(RelativeNavMeshElementRef::kClassId, StringId("RelativeNavMeshElementRef"));
  for (Serializer::Mode mode : {Serializer::Compact, Serializer::Standard}) {
    for (uint16_t v : {uint16_t(0xFFFF), uint16_t(0), uint16_t(0x1234), uint16_t(0xABCF)}) {
      RelativeNavMeshElementRef ref;
      ref.value = v;
      EXPECT_EQ(ReadRef(items, WriteRef(ref, mode), mode, 0).value, v) << mode << " " << v;
    }
  }
  // Compact form: two little-endian u16, index first.
  RelativeNavMeshElementRef ref;
  ref.value = 0x1234;
  EXPECT_EQ(WriteRef(ref, Serializer::Compact), (StreamTest::Bytes{0x23, 0x01, 0x04, 0x00}));
  // A stored tag wider than 4 bits only replaces the low 4 bits.
  EXPECT_EQ(ReadRef(items, {0x23, 0x01, 0xF7, 0xFF}, Serializer::Compact).value, 0x1237);
}

TEST(RelativeNavMeshElementRefTest, SeededDamageReadsSafely) {
  StreamTest::ItemSource items;
  RelativeNavMeshElementRef ref;
  ref.value = 0x5A5A;
  std::mt19937 rng(33);
  for (Serializer::Mode mode : {Serializer::Compact, Serializer::Standard}) {
    const StreamTest::Bytes valid = WriteRef(ref, mode);
    for (int round = 0; round < 2000; ++round) {
      const StreamTest::Bytes bytes = StreamTest::Mutate(valid, rng);
      const RelativeNavMeshElementRef back = ReadRef(items, bytes, mode);
      if (bytes == valid) {
        EXPECT_EQ(back.value, ref.value) << round;
      }
    }
  }
}

}  // namespace DataUtilitiesTestFile
