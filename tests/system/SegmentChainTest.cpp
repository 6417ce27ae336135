#include "system/math/animation/SegmentChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/tolm/memory/Memory.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace SegmentChainTestFile {

// A curve whose length grows with the square of its local parameter: the fraction of the length at
// u is u^2, and the parameter at a fraction f is sqrt(f). Its path runs from the previous segment's
// second value to this segment's second value.
class SquareCurve : public ChainCurve<float> {
 public:
  void Build(ChainSegment<float>& segment, const float current[2], const float*, const float*) override {
    from = current[1];
    to = segment.values[1];
    ++builds;
  }
  float GetLength() const override { return std::fabs(to - from); }
  float LengthFractionAt(float u) const override { return u * u; }
  float Resolve(float fraction, float* out0, float* out1) override {
    if (out0) *out0 = from + (to - from) * fraction;
    if (out1) *out1 = fraction;
    return std::sqrt(fraction);
  }
  float from = 0, to = 0;
  int builds = 0;
};

struct Seen {
  bool hasPrevious, hasNext;
  float previous, next, current0, current1;
};

class TestSegment : public ChainSegment<float> {
 public:
  TestSegment(float first, float second, std::vector<Seen>* log, int* destroyed)
      : log_(log), destroyed_(destroyed) {
    values[0] = first;
    values[1] = second;
    curve = &shape;
  }
  ~TestSegment() override {
    if (destroyed_) ++*destroyed_;
  }
  float Receive(float value) override { return value * 10.0f; }
  void Prepare(const float current[2], const float* previous, const float* next) override {
    if (log_)
      log_->push_back({previous != nullptr, next != nullptr, previous ? *previous : 0, next ? *next : 0, current[0],
                       current[1]});
  }
  SquareCurve shape;

 private:
  std::vector<Seen>* log_;
  int* destroyed_;
};

// A chain of segments ending at the given points; the path starts at 0.
void Make(SegmentChain<float>& chain, std::initializer_list<float> ends, std::vector<Seen>* log = nullptr,
          int* destroyed = nullptr) {
  float previous = 0;
  for (float end : ends) {
    chain.Append(Tolm::New<TestSegment>(nullptr, previous, end, log, destroyed));
    previous = end;
  }
  chain.Rebuild();
}

TEST(SegmentChainTest, EmptyChain) {
  SegmentChain<float> chain;
  chain.Rebuild();
  EXPECT_EQ(chain.built, 1);
  EXPECT_EQ(chain.totalLength, 0.0f);
  EXPECT_EQ(chain.DistanceToParameter(0.5f), 0.0f);
  EXPECT_EQ(chain.ParameterToDistance(0.5f), 0.0f);
  float out = 42;
  EXPECT_EQ(chain.Evaluate(0.5f, &out), 0.0f);
  EXPECT_EQ(out, 42.0f);
  float start;
  ChainSegment<float>* segment = reinterpret_cast<ChainSegment<float>*>(&out);
  EXPECT_EQ(chain.FindSegment(0.5f, &start, &segment), 0u);
  EXPECT_EQ(segment, nullptr);
}

TEST(SegmentChainTest, RebuildLinksNeighboursAndSumsLengths) {
  std::vector<Seen> log;
  SegmentChain<float> chain;
  chain.startValues[0] = -7;
  chain.startValues[1] = 0;
  Make(chain, {1, 3, 6}, &log);
  EXPECT_EQ(chain.totalLength, 6.0f);
  EXPECT_EQ(chain.SegmentCount(), 3u);
  ASSERT_EQ(log.size(), 3u);
  // First: start values, no previous point, next = the second segment's first value.
  EXPECT_FALSE(log[0].hasPrevious);
  EXPECT_TRUE(log[0].hasNext);
  EXPECT_EQ(log[0].next, 1.0f);
  EXPECT_EQ(log[0].current0, -7.0f);
  // Then the previous segment's values, and the previous point is the earlier current first value.
  EXPECT_TRUE(log[1].hasPrevious);
  EXPECT_EQ(log[1].previous, -7.0f);
  EXPECT_EQ(log[1].current0, 0.0f);
  EXPECT_EQ(log[1].current1, 1.0f);
  EXPECT_EQ(log[1].next, 3.0f);
  EXPECT_EQ(log[2].previous, 0.0f);
  EXPECT_FALSE(log[2].hasNext);  // open chain: the last has no next point
}

TEST(SegmentChainTest, ClosedChains) {
  std::vector<Seen> log;
  SegmentChain<float> chain;
  chain.closed = 1;
  Make(chain, {2, 5, 9}, &log);
  // The segment before the last (0..2 -> 2..5) seeds the loop: its second value starts the path,
  // its first value is the first segment's previous point; the last's next is the first's first.
  EXPECT_EQ(chain.startValues[1], 5.0f);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].hasPrevious);
  EXPECT_EQ(log[0].previous, 2.0f);
  EXPECT_EQ(log[0].current1, 5.0f);
  EXPECT_TRUE(log[2].hasNext);
  EXPECT_EQ(log[2].next, 0.0f);

  std::vector<Seen> single;
  SegmentChain<float> one;
  one.closed = 1;
  Make(one, {4}, &single);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_FALSE(single[0].hasPrevious);  // the loop needs two segments
  EXPECT_TRUE(single[0].hasNext);
  EXPECT_EQ(single[0].next, 0.0f);      // its own first value
  EXPECT_EQ(one.startValues[1], 0.0f);
}

TEST(SegmentChainTest, FindAndEvaluate) {
  SegmentChain<float> chain;
  Make(chain, {1, 3, 6});  // lengths 1, 2, 3
  struct Case {
    float t;
    uint32_t index;
    float start;
    float point;  // evaluated position
  } cases[] = {
      {-1.0f, 0, 0, 0},                        // clamped
      {0.0f, 0, 0, 0},
      {1.0f / 6.0f, 0, 0, 1},                  // the boundary belongs to the earlier segment
      {0.25f, 1, 1, 1.5f},
      {0.5f, 1, 1, 3},
      {0.75f, 2, 3, 4.5f},
      {1.0f, 2, 3, 6},
      {2.0f, 2, 3, 6},                         // clamped
  };
  for (const Case& c : cases) {
    float start = -1;
    ChainSegment<float>* segment = nullptr;
    EXPECT_EQ(chain.FindSegment(c.t, &start, &segment), c.index) << c.t;
    EXPECT_EQ(start, c.start) << c.t;
    EXPECT_NE(segment, nullptr);
    float point = -100, fraction = -100;
    float result = chain.Evaluate(c.t, &point, &fraction);
    EXPECT_NEAR(point, c.point, 1e-5f) << c.t;
    EXPECT_NEAR(result, 10.0f * std::sqrt(fraction), 1e-5f);  // the segment received the curve's result
  }
}

TEST(SegmentChainTest, ZeroLengthSegmentsEvaluateAtTheirStart) {
  // A zero-length first segment holds distance 0 (a boundary belongs to the earlier segment); its
  // fraction is 0 rather than 0 / 0.
  SegmentChain<float> chain;
  Make(chain, {0, 5});
  float start;
  ChainSegment<float>* segment;
  EXPECT_EQ(chain.FindSegment(0.0f, &start, &segment), 0u);
  float point = -1, fraction = -1;
  chain.Evaluate(0.0f, &point, &fraction);
  EXPECT_EQ(fraction, 0.0f);
  EXPECT_EQ(point, 0.0f);
  EXPECT_EQ(chain.DistanceToParameter(0.0f), 0.0f);
}

TEST(SegmentChainTest, ParameterAndDistanceConvertBothWays) {
  SegmentChain<float> chain;
  Make(chain, {1, 3, 6});  // lengths 1, 2, 3 over three segments
  struct Case {
    float u, d;
  } cases[] = {
      {0.0f, 0.0f},
      {0.5f, 0.25f},            // segment 1 at local 0.5: 1 + 0.25 * 2 = 1.5 of 6
      {1.0f / 3.0f, 1.0f / 6.0f},
      {0.8f, (3 + 0.4f * 0.4f * 3) / 6.0f},
      {1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(chain.ParameterToDistance(c.u), c.d, 1e-6f) << c.u;
    EXPECT_NEAR(chain.DistanceToParameter(c.d), c.u, 1e-5f) << c.d;
  }
  EXPECT_EQ(chain.ParameterToDistance(1.0f), 1.0f);
  EXPECT_EQ(chain.ParameterToDistance(1.5f), 1.0f);   // clamped
  EXPECT_EQ(chain.ParameterToDistance(-0.5f), 0.0f);
  EXPECT_EQ(chain.DistanceToParameter(-3.0f), 0.0f);
  EXPECT_EQ(chain.DistanceToParameter(3.0f), 1.0f);
  for (int i = 0; i <= 100; ++i) {
    float u = i / 100.0f;
    EXPECT_NEAR(chain.DistanceToParameter(chain.ParameterToDistance(u)), u, 2e-5f) << u;
  }
}

TEST(SegmentChainTest, ClearDeletesDetachKeeps) {
  int destroyed = 0;
  {
    SegmentChain<float> chain;
    Make(chain, {1, 2}, nullptr, &destroyed);
    chain.Clear();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(chain.SegmentCount(), 0u);
    EXPECT_EQ(chain.head.next, &chain.head);
  }
  TestSegment* kept = Tolm::New<TestSegment>(nullptr, 0.0f, 1.0f, nullptr, &destroyed);
  {
    SegmentChain<float> chain;
    chain.Append(kept);
    chain.Detach();
    EXPECT_EQ(kept->link.next, nullptr);
    EXPECT_EQ(kept->link.prev, nullptr);
    EXPECT_EQ(chain.head.next, nullptr);
  }
  EXPECT_EQ(destroyed, 2);  // detached segments survive the chain
  {
    SegmentChain<float> chain;
    chain.Append(kept);  // a chain going away deletes what it still owns
  }
  EXPECT_EQ(destroyed, 3);
}

TEST(SegmentChainTest, VectorChainsShareTheRules) {
  class Line : public ChainCurve<zovVector4> {
   public:
    void Build(ChainSegment<zovVector4>& s, const zovVector4 current[2], const zovVector4*, const zovVector4*) override {
      a = current[1];
      b = s.values[1];
    }
    float GetLength() const override { return zovVector4::Distance(a, b); }
    float LengthFractionAt(float u) const override { return u; }
    float Resolve(float f, zovVector4* out, zovVector4*) override {
      if (out) *out = zovVector4::Lerp(a, b, f);
      return f;
    }
    zovVector4 a, b;
  };
  class Piece : public ChainSegment<zovVector4> {
   public:
    explicit Piece(const zovVector4& end) {
      values[1] = end;
      curve = &line;
    }
    float Receive(float v) override { return v; }
    void Prepare(const zovVector4*, const zovVector4*, const zovVector4*) override {}
    Line line;
  };
  SegmentChain<zovVector4> chain;
  chain.Append(Tolm::New<Piece>(nullptr, zovVector4{3, 0, 0, 0}));
  chain.Append(Tolm::New<Piece>(nullptr, zovVector4{3, 4, 0, 0}));
  chain.Rebuild();
  EXPECT_EQ(chain.totalLength, 7.0f);
  zovVector4 p;
  chain.Evaluate(5.0f / 7.0f, &p);
  EXPECT_NEAR(p.x, 3.0f, 1e-5f);
  EXPECT_NEAR(p.y, 2.0f, 1e-5f);
  EXPECT_NEAR(chain.ParameterToDistance(0.5f), 3.0f / 7.0f, 1e-6f);
}

}  // namespace SegmentChainTestFile
