#include <gtest/gtest.h>

#include <string>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/WideString.h"
#include "tests/common/MemoryProbe.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace WideStringTestFile {

std::u16string Text(const WideString& s) { return s.GetText() ? std::u16string(s.GetText()) : u"<null>"; }

TEST(WideStringTest, AssignCopiesOrLeavesTheStringEmpty) {
  const struct {
    const char* name;
    const char16_t* text;
    const char16_t* expected;
  } cases[] = {
      {"text", u"snow", u"snow"},
      {"empty", u"", u"<null>"},
      {"null", nullptr, u"<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WideString s(u"old");
    EXPECT_TRUE(s.Assign(c.text));
    EXPECT_EQ(Text(s), c.expected);
    EXPECT_EQ(s.IsEmpty(), c.expected == std::u16string(u"<null>"));
  }
}

// Text taken from the string's own buffer survives the replacement of that buffer.
TEST(WideStringTest, AssignFromItsOwnBufferStaysIntact) {
  WideString s(u"powder day");
  WideString& same = s;
  s = same;
  EXPECT_EQ(Text(s), u"powder day");
  EXPECT_TRUE(s.Assign(s.GetText()));
  EXPECT_EQ(Text(s), u"powder day");
  EXPECT_TRUE(s.Assign(s.GetText() + 7));
  EXPECT_EQ(Text(s), u"day");
  EXPECT_EQ(s.Length(), 3u);
}

TEST(WideStringTest, CopiesOwnTheirBuffers) {
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  uint32_t live = heap->GetLiveCount();
  {
    WideString a(u"left");
    WideString b(a);
    WideString c;
    c = a;
    EXPECT_NE(a.GetText(), b.GetText());
    EXPECT_NE(a.GetText(), c.GetText());
    a.Assign(u"right");
    EXPECT_EQ(Text(b), u"left");
    WideString d(std::move(a));
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(Text(d), u"right");
    WideString empty;
    c = empty;
    EXPECT_TRUE(c.IsEmpty());
  }
  EXPECT_EQ(heap->GetLiveCount(), live);
}

TEST(WideStringTest, FailedAllocationLeavesItEmpty) {
  WideString s(u"kept?");
  {
    MemoryProbe fail;
    fail.refuse = true;
    EXPECT_FALSE(s.Assign(u"new"));
  }
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.GetText(), nullptr);
}

}  // namespace WideStringTestFile
