#include "runtime/tolm/text/String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/base/BufferView.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/text/NamePool.h"
#include "runtime/tolm/memory/NodePool.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/text/TextHelpers.h"
#include "runtime/tolm/text/WideStringMap.h"
#include "tests/common/RuntimeFixture.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace StringTestFile {

std::string Text(Tolm::String& s) { return s.CStr(); }
std::u16string Text(Tolm::WideString& s) { return s.CStr(); }

// Every test runs with the runtime up and checks that its strings gave every block back.
class StringTest : public RuntimeFixture {};

TEST_F(StringTest, BufferGeometry) {
  Tolm::String never;
  EXPECT_EQ(never.GetSharedBuffer(), nullptr);
  EXPECT_EQ(never.GetHeap(), heap_);
  EXPECT_STREQ(never.CStr(), "");  // a never-used string gets a two-slot buffer
  EXPECT_EQ(never.GetLength(), 0u);
  EXPECT_EQ(never.GetCapacity(), 2u);
  EXPECT_EQ(never.GetRefCount(), 1u);

  Tolm::String abc("abc");
  EXPECT_EQ(abc.GetLength(), 3u);
  EXPECT_EQ(abc.GetCapacity(), 4u);
  EXPECT_EQ(Text(abc), "abc");

  Tolm::String one('x');
  EXPECT_EQ(one.GetLength(), 1u);
  EXPECT_EQ(one.GetCapacity(), 2u);
  EXPECT_EQ(Text(one), "x");

  Tolm::String none(static_cast<const char*>(nullptr));
  EXPECT_EQ(none.GetSharedBuffer(), nullptr);
  Tolm::String empty("");
  EXPECT_NE(empty.GetSharedBuffer(), nullptr);
  EXPECT_EQ(empty.GetLength(), 0u);
}

TEST_F(StringTest, CStrGrowsWhenTheTextFillsTheBuffer) {
  Tolm::String s("abcd");  // capacity 5
  ASSERT_TRUE(s.Assign("vwxyz", 5));
  EXPECT_EQ(s.GetCapacity(), 5u);  // kept: no slot left for the terminator
  EXPECT_EQ(s.GetLength(), 5u);
  EXPECT_EQ(Text(s), "vwxyz");
  EXPECT_GT(s.GetCapacity(), s.GetLength());
}

TEST_F(StringTest, CopiesShareAndWritesCopyFirst) {
  Tolm::String a("hello");
  Tolm::String b = a;
  EXPECT_EQ(a.GetSharedBuffer(), b.GetSharedBuffer());
  EXPECT_EQ(a.GetRefCount(), 2u);

  ASSERT_TRUE(b.Append("!", 1));
  EXPECT_EQ(Text(a), "hello");
  EXPECT_EQ(Text(b), "hello!");
  EXPECT_EQ(a.GetRefCount(), 1u);
  EXPECT_EQ(b.GetRefCount(), 1u);

  Tolm::String c;
  c.AssignFrom(a);
  char* p = c.GetBuffer(0);
  ASSERT_NE(p, nullptr);
  *p = 'j';
  EXPECT_EQ(Text(a), "hello");
  EXPECT_EQ(Text(c), "jello");

  Tolm::String d;
  d.AssignShared(&c);
  EXPECT_EQ(d.GetSharedBuffer(), c.GetSharedBuffer());
  d.AssignShared(nullptr);
  EXPECT_EQ(d.GetSharedBuffer(), nullptr);
  EXPECT_EQ(c.GetRefCount(), 1u);

  // Assigning into a shared buffer leaves the other holder alone.
  Tolm::String e = a;
  ASSERT_TRUE(e.Assign("hi", 2));
  EXPECT_EQ(Text(a), "hello");
  EXPECT_EQ(Text(e), "hi");

  Tolm::String moved = std::move(e);
  EXPECT_EQ(e.GetSharedBuffer(), nullptr);
  EXPECT_EQ(Text(moved), "hi");
  const Tolm::String& alias = a;
  a = alias;  // self-assignment keeps the buffer
  EXPECT_EQ(Text(a), "hello");
}

TEST_F(StringTest, SourcesInsideTheOwnBuffer) {
  Tolm::String s("0123456789");
  ASSERT_TRUE(s.Assign(s.GetChars() + 2, 3));
  EXPECT_EQ(Text(s), "234");

  ASSERT_TRUE(s.Append(s.GetChars(), s.GetLength()));  // needs to grow: the source is the old buffer
  EXPECT_EQ(Text(s), "234234");
  ASSERT_TRUE(s.Append(s.GetChars(), s.GetLength()));
  EXPECT_EQ(Text(s), "234234234234");

  Tolm::String shared = s;
  ASSERT_TRUE(s.Assign(s.GetChars() + 6, 6));
  EXPECT_EQ(Text(s), "234234");
  EXPECT_EQ(Text(shared), "234234234234");

  // The printf arguments may be the string itself.
  Tolm::String f("abc");
  ASSERT_TRUE(f.Format("%s-%s", f.CStr(), f.CStr()));
  EXPECT_EQ(Text(f), "abc-abc");
}

TEST_F(StringTest, FormatAndReserve) {
  Tolm::String s;
  ASSERT_TRUE(s.Format("%d-%s", 42, "x"));
  EXPECT_EQ(Text(s), "42-x");
  EXPECT_EQ(s.GetLength(), 4u);

  // Output exactly as long as the capacity: every character must land.
  ASSERT_TRUE(s.Assign("12345", 5));
  ASSERT_EQ(s.GetCapacity(), 5u);
  ASSERT_TRUE(s.Format("%s", "vwxyz"));
  EXPECT_EQ(Text(s), "vwxyz");

  Tolm::ClearLastError();
  EXPECT_FALSE(s.Format(nullptr));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  EXPECT_EQ(Text(s), "vwxyz");

  Tolm::String r;
  ASSERT_TRUE(r.Reserve(10));
  EXPECT_EQ(r.GetLength(), 0u);
  EXPECT_EQ(r.GetCapacity(), 11u);
  ASSERT_TRUE(r.Assign("abc"));
  ASSERT_TRUE(r.Reserve(40));
  EXPECT_EQ(r.GetCapacity(), 41u);
  EXPECT_EQ(Text(r), "abc");
  const Tolm::StringBuffer* before = r.GetSharedBuffer();
  ASSERT_TRUE(r.Reserve(5));  // already room
  EXPECT_EQ(r.GetSharedBuffer(), before);

  Tolm::WideString w;
  ASSERT_TRUE(w.Format(u"%d:%s", 7, u"ab"));
  EXPECT_EQ(Text(w), u"7:ab");
}

TEST_F(StringTest, SizesThatDoNotFitFailCleanly) {
  Tolm::String s("abc");
  const Tolm::StringBuffer* before = s.GetSharedBuffer();
  Tolm::ClearLastError();
  EXPECT_FALSE(s.Reserve(0xFFFFFFFFu));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);
  EXPECT_FALSE(s.MakeUnique(0xFFFFFFFFu));
  EXPECT_EQ(s.GetSharedBuffer(), before);
  EXPECT_EQ(Text(s), "abc");
  EXPECT_EQ(s.GetBuffer(s.GetCapacity()), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_FALSE(s.Assign(nullptr, 3));
  EXPECT_FALSE(s.Append(nullptr, 3));
  EXPECT_EQ(Text(s), "abc");

  Tolm::WideString w(u"ab");
  EXPECT_FALSE(w.Resize(0xFFFFFFFFu, u'x'));
  EXPECT_EQ(Text(w), u"ab");
}

TEST_F(StringTest, SubstringFindCharAndFind) {
  Tolm::String s("path/to/file");
  struct Case {
    uint32_t from, to;
    const char* expected;
  } cases[] = {{0, 4, "path"}, {5, 7, "to"}, {8, 100, "file"}, {4, 4, ""}, {7, 3, ""}, {50, 60, ""}};
  for (const Case& c : cases) {
    Tolm::String sub = s.Substring(c.from, c.to);
    EXPECT_EQ(Text(sub), c.expected) << c.from << ".." << c.to;
    EXPECT_EQ(sub.GetHeap(), heap_);
  }
  Tolm::String tail = s.Substring(s.GetChars() + 8, 100);
  EXPECT_EQ(Text(tail), "file");
  Tolm::String atEnd = s.Substring(s.GetChars() + s.GetLength(), 5);
  EXPECT_EQ(atEnd.GetLength(), 0u);
  const char* outside = "elsewhere";
  Tolm::ClearLastError();
  Tolm::String bad = s.Substring(outside, 3);
  EXPECT_EQ(bad.GetLength(), 0u);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);

  EXPECT_EQ(s.FindChar('/'), 4);
  EXPECT_EQ(s.FindChar('/', 5), 7);
  EXPECT_EQ(s.FindChar('x'), -1);
  EXPECT_EQ(s.FindChar('e', s.GetLength()), -1);
  EXPECT_EQ(Tolm::String().FindChar('a'), -1);

  const Tolm::String list[] = {Tolm::String("ab"), Tolm::String("cd"), Tolm::String("cdef")};
  EXPECT_EQ(Tolm::String::Find(list, 3, "cd"), 1);
  EXPECT_EQ(Tolm::String::Find(list, 3, "cdef"), 1);  // compared over the entry's length only
  EXPECT_EQ(Tolm::String::Find(list, 3, "c"), -1);
  EXPECT_EQ(Tolm::String::Find(list, 3, "x"), -1);
  EXPECT_EQ(Tolm::String::Find(list, 3, nullptr), -1);
}

TEST_F(StringTest, WideOperations) {
  Tolm::WideString w(u"snow");
  EXPECT_EQ(w.GetLength(), 4u);
  ASSERT_TRUE(w.Append(u"board", 5));
  EXPECT_EQ(Text(w), u"snowboard");
  EXPECT_EQ(w.FindChar(u'b'), 4);

  struct Case {
    uint32_t n;
    char16_t fill;
    const char16_t* expected;
  } resizes[] = {{12, u'.', u"snowboard..."}, {4, u'-', u"snow"}, {6, u'!', u"snow!!"}};
  for (const Case& c : resizes) {
    ASSERT_TRUE(w.Resize(c.n, c.fill));
    EXPECT_EQ(Text(w), c.expected) << c.n;
  }
  Tolm::WideString shared = w;
  ASSERT_TRUE(w.Resize(2, u'x'));
  EXPECT_EQ(Text(shared), u"snow!!");
  EXPECT_EQ(Text(w), u"sn");
  ASSERT_TRUE(w.Resize(0, u'x'));
  EXPECT_EQ(w.GetSharedBuffer(), nullptr);

  Tolm::WideString empty;
  char16_t* text = empty.GetBuffer();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 0);
  Tolm::WideString other(u"abc");
  Tolm::WideString share = other;
  char16_t* own = share.GetBuffer();
  ASSERT_NE(own, nullptr);
  own[0] = u'X';
  EXPECT_EQ(Text(other), u"abc");
  EXPECT_EQ(Text(share), u"Xbc");

  struct CompareCase {
    const char16_t* chars;
    uint32_t length;
    const char16_t* text;
    bool equal;
  } compares[] = {{u"abcdef", 3, u"abc", true}, {u"abc", 3, u"abcd", false}, {u"abc", 3, u"ab", false},
                  {u"abc", 3, u"abC", false},   {u"", 0, u"", true},          {u"", 0, nullptr, true}};
  for (const CompareCase& c : compares)
    EXPECT_EQ(Tolm::WideString::Compare(c.chars, c.length, c.text) == 0, c.equal) << c.length;

  Tolm::WideString sub = Tolm::WideString(u"0123").Substring(1, 3);
  EXPECT_EQ(Text(sub), u"12");
}

TEST_F(StringTest, ArraysOfStrings) {
  Tolm::String value("shared");
  {
    Tolm::StringArray array;
    ASSERT_TRUE(array.Reserve(4, true));
    EXPECT_EQ(array.GetCapacity(), 4u);
    for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(array.Add(i, value));
    EXPECT_EQ(value.GetRefCount(), 5u);
    ASSERT_TRUE(array.Add(4, value));
    EXPECT_EQ(array.GetCapacity(), 6u);  // 1.5 times the old capacity
    ASSERT_TRUE(array.Reserve(100));
    EXPECT_EQ(array.GetCapacity(), 100u);  // the size asked for when larger
    ASSERT_TRUE(array.Reserve(10));
    EXPECT_EQ(array.GetCapacity(), 100u);
    EXPECT_EQ(array.GetCount(), 5u);
    EXPECT_EQ(array.Get(3)->key, 3u);
    EXPECT_EQ(array.Get(4)->value.GetSharedBuffer(), value.GetSharedBuffer());
    EXPECT_EQ(array.Get(5), nullptr);
    EXPECT_EQ(value.GetRefCount(), 6u);  // moving the elements did not add references
    array.Release();
    EXPECT_EQ(value.GetRefCount(), 1u);
    ASSERT_TRUE(array.Add(9, value));
  }
  EXPECT_EQ(value.GetRefCount(), 1u);
}

TEST_F(StringTest, WideStringMapOwnsItsKeysAndNodes) {
  {
    Tolm::WideStringMap<int> map;
    const char16_t* names[] = {u"intro", u"b", u"a", u"ab", u"zeta", u"", u"mid", u"a0"};
    int value = 0;
    for (const char16_t* name : names) ASSERT_NE(map.Set(name, value++), nullptr);
    EXPECT_EQ(map.Size(), 8u);
    for (int i = 0; i < 8; ++i) {
      ASSERT_NE(map.Find(names[i]), nullptr) << i;
      EXPECT_EQ(*map.Find(names[i]), i);
    }
    EXPECT_EQ(map.Find(u"abc"), nullptr);
    EXPECT_EQ(map.Find(nullptr), nullptr);
    ASSERT_NE(map.Set(u"ab", 99), nullptr);  // replaces
    EXPECT_EQ(map.Size(), 8u);
    EXPECT_EQ(*map.Find(u"ab"), 99);
    EXPECT_TRUE(map.Erase(u"a"));
    EXPECT_FALSE(map.Erase(u"a"));
    EXPECT_EQ(map.Find(u"a"), nullptr);
    EXPECT_EQ(*map.Find(u"a0"), 7);
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_EQ(map.Find(u"b"), nullptr);
    ASSERT_NE(map.Set(u"again", 1), nullptr);
  }
  // Keys and nodes went back to the heap (checked in TearDown).
}

TEST_F(StringTest, SharedBuffersAcrossThreads) {
  Tolm::String origin("ice");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&origin, t] {
      for (int i = 0; i < 2000; ++i) {
        Tolm::String copy = origin;
        if (i % 7 == 0) {
          char c = static_cast<char>('a' + t);
          copy.Append(&c, 1);
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(origin.GetRefCount(), 1u);
  EXPECT_EQ(Text(origin), "ice");
}

TEST(StringDown, OperationsFailWithoutTheRuntime) {
  if (Tolm::IsStarted()) GTEST_SKIP() << "runtime already started in this process";
  Tolm::String s;
  EXPECT_EQ(s.GetHeap(), nullptr);
  EXPECT_STREQ(s.CStr(), "");
  EXPECT_FALSE(s.Assign("abc"));
  EXPECT_FALSE(s.Format("%d", 1));
  EXPECT_EQ(s.GetSharedBuffer(), nullptr);
  Tolm::NodePool pool(16, nullptr);
  EXPECT_EQ(pool.GetNodeCount(), 0u);
  EXPECT_EQ(pool.Take(), nullptr);
}

// ------------------------------------------------------------------------------------------
// Interned names

class StringInternTest : public ::testing::Test {
 protected:
  void SetUp() override { Tolm::ClearInternTable(); }
  void TearDown() override { Tolm::ClearInternTable(); }
};

TEST_F(StringInternTest, EqualNamesShareTheFirstPointer) {
  char first[] = "Player";
  char second[] = "Player";
  EXPECT_EQ(Tolm::Intern(first), first);
  EXPECT_EQ(Tolm::Intern(second), first);
  EXPECT_EQ(Tolm::Intern(first), first);
  EXPECT_EQ(Tolm::GetInternCount(), 1u);

  // A freed slot takes the next name even when an equal name stands further on.
  char other[] = "Board";
  char board2[] = "Board";
  EXPECT_EQ(Tolm::Intern(other), other);
  EXPECT_TRUE(Tolm::Unintern(second));  // frees the slot of the equal name "Player"
  EXPECT_EQ(Tolm::Intern(board2), board2);
  EXPECT_EQ(Tolm::GetInternCount(), 2u);
  EXPECT_FALSE(Tolm::Unintern("missing"));
  EXPECT_EQ(Tolm::Intern(nullptr), nullptr);
}

TEST_F(StringInternTest, FullTableRefuses) {
  std::vector<std::string> names;
  names.reserve(Tolm::kInternTableSize + 1);
  for (uint32_t i = 0; i <= Tolm::kInternTableSize; ++i) names.push_back("name" + std::to_string(i));
  for (uint32_t i = 0; i < Tolm::kInternTableSize; ++i) ASSERT_EQ(Tolm::Intern(names[i].c_str()), names[i].c_str());
  Tolm::ClearLastError();
  EXPECT_EQ(Tolm::Intern(names.back().c_str()), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_EQ(Tolm::Intern(names[7].c_str()), names[7].c_str());  // known names still answer
  EXPECT_TRUE(Tolm::Unintern(names[3].c_str()));
  EXPECT_EQ(Tolm::Intern(names.back().c_str()), names.back().c_str());
}

TEST_F(StringInternTest, JoinedNames) {
  char buffer[Tolm::kInternJoinedBufferSize];
  const char* abc[] = {"a", "b", "c"};
  EXPECT_STREQ(Tolm::InternJoined(buffer, sizeof(buffer), abc, 3), "a|c|b");
  Tolm::ClearInternTable();
  const char* seven[] = {"1", "2", "3", "4", "5", "6", "7"};
  EXPECT_STREQ(Tolm::InternJoined(buffer, sizeof(buffer), seven, 7), "1|7|6|5|4|3|2");
  Tolm::ClearInternTable();

  // Long parts are cut at the buffer's end; the bytes behind it stay untouched.
  char guarded[Tolm::kInternJoinedBufferSize + 8];
  std::memset(guarded, '#', sizeof(guarded));
  const std::string longPart(150, 'x');
  const char* parts[] = {longPart.c_str(), longPart.c_str()};
  const char* joined = Tolm::InternJoined(guarded, Tolm::kInternJoinedBufferSize, parts, 2);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(std::strlen(joined), Tolm::kInternJoinedBufferSize - 1);
  for (size_t i = Tolm::kInternJoinedBufferSize; i < sizeof(guarded); ++i) EXPECT_EQ(guarded[i], '#');

  const char* one[] = {"a"};
  EXPECT_EQ(Tolm::InternJoined(buffer, sizeof(buffer), one, 1), nullptr);
  EXPECT_EQ(Tolm::InternJoined(buffer, sizeof(buffer), seven, 8), nullptr);
  const char* withNull[] = {"a", nullptr};
  EXPECT_EQ(Tolm::InternJoined(buffer, sizeof(buffer), withNull, 2), nullptr);
}

// ------------------------------------------------------------------------------------------
// Node pool

TEST_F(StringTest, NodePoolGrowsTakesAndGivesBack) {
  {
    Tolm::NodePool pool(8, nullptr);
    EXPECT_EQ(pool.GetAllocator(), heap_);
    EXPECT_EQ(pool.GetNodeCount(), 8u);
    EXPECT_EQ(pool.GetBlockCount(), 1u);
    std::vector<Tolm::PoolNode*> taken;
    while (Tolm::PoolNode* node = pool.Take()) taken.push_back(node);
    EXPECT_EQ(taken.size(), 8u);
    ASSERT_TRUE(pool.Grow(3));
    EXPECT_EQ(pool.GetNodeCount(), 11u);
    while (Tolm::PoolNode* node = pool.Take()) taken.push_back(node);
    EXPECT_EQ(taken.size(), 11u);
    for (size_t i = 0; i < taken.size(); ++i)
      for (size_t j = i + 1; j < taken.size(); ++j) ASSERT_NE(taken[i], taken[j]);
    EXPECT_EQ(pool.GetPeakTaken(), 11u);
    for (Tolm::PoolNode* node : taken) pool.Give(node);
    EXPECT_EQ(pool.GetFreeCount(), 11u);
    EXPECT_EQ(pool.GetTakenCount(), 0u);
    EXPECT_FALSE(pool.Grow(0));
  }
  // The destructor gave both blocks and their records back (checked in TearDown).

  Tolm::NodePool lazy;
  EXPECT_EQ(lazy.GetNodeCount(), 0u);
  EXPECT_EQ(lazy.Take(), nullptr);
}

TEST_F(StringTest, NodePoolUnderConcurrentUse) {
  Tolm::NodePool pool(64, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 5000; ++i) {
        Tolm::PoolNode* node = pool.Take();
        if (!node) {
          pool.Grow(16);
          continue;
        }
        node->words[0] = static_cast<uint32_t>(t);
        pool.Give(node);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(pool.GetFreeCount(), pool.GetNodeCount());
  uint32_t count = 0;
  std::vector<Tolm::PoolNode*> all;
  while (Tolm::PoolNode* node = pool.Take()) {
    all.push_back(node);
    ++count;
  }
  EXPECT_EQ(count, pool.GetNodeCount());
  for (Tolm::PoolNode* node : all) pool.Give(node);
}

// ------------------------------------------------------------------------------------------
// Text helpers

TEST(StringHelpers, Compares) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;  // 0: unbounded
    int plain, noCase, path, pathNoCase;
  } cases[] = {
      {"abc", "abc", 0, 0, 0, 0, 0},
      {"abc", "abd", 0, -1, -1, -1, -1},
      {"abd", "abc", 0, 1, 1, 1, 1},
      {"ab", "abc", 0, -1, -1, -1, -1},
      {"ABC", "abc", 0, -1, 0, -1, 0},
      {"a/b", "a\\b", 0, -1, -1, 0, 0},
      {"A/B", "a\\b", 0, -1, -1, -1, 0},
      {"\xE9", "e", 0, 1, 1, 1, 1},  // unsigned values
      {"abcX", "abcY", 3, 0, 0, 0, 0},
      {"GAME:/x", "game:\\y", 6, -1, -1, -1, 0},
      {nullptr, "", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    if (c.n) {
      EXPECT_EQ(Tolm::StringCompareN(c.a, c.b, c.n), c.plain) << c.a << " " << c.b;
      EXPECT_EQ(Tolm::StringCompareNoCaseN(c.a, c.b, c.n), c.noCase) << c.a << " " << c.b;
      EXPECT_EQ(Tolm::PathCompareN(c.a, c.b, c.n), c.path) << c.a << " " << c.b;
      EXPECT_EQ(Tolm::PathCompareNoCaseN(c.a, c.b, c.n), c.pathNoCase) << c.a << " " << c.b;
    } else {
      EXPECT_EQ(Tolm::StringCompare(c.a, c.b), c.plain) << (c.a ? c.a : "null") << " " << c.b;
      EXPECT_EQ(Tolm::StringCompareNoCase(c.a, c.b), c.noCase) << (c.a ? c.a : "null");
      EXPECT_EQ(Tolm::PathCompare(c.a, c.b), c.path) << (c.a ? c.a : "null");
      EXPECT_EQ(Tolm::PathCompareNoCase(c.a, c.b), c.pathNoCase) << (c.a ? c.a : "null");
    }
  }
  EXPECT_EQ(Tolm::StringCompare(u"ab", u"ab"), 0);
  EXPECT_EQ(Tolm::StringCompare(u"\xFFFF", u"a"), 1);
  EXPECT_EQ(Tolm::StringCompareN(u"abX", u"abY", 2), 0);
  EXPECT_EQ(Tolm::PathChar('/'), '\\');
  EXPECT_EQ(Tolm::PathChar('A'), 'A');
  EXPECT_EQ(Tolm::PathCharFolded('A'), 'a');
  EXPECT_EQ(Tolm::PathCharFolded('/'), '\\');
  EXPECT_EQ(Tolm::g_LowerCaseTable.map[uint8_t('Q')], 'q');
  EXPECT_EQ(Tolm::g_LowerCaseTable.map[0xC9], 0xC9);
}

TEST(StringHelpers, CopiesStayInsideTheirBuffers) {
  char16_t wide[8];
  struct Case {
    size_t size, count;
    const char16_t* expected;
  } bounded[] = {{8, 100, u"snowboa"}, {8, 3, u"sno"}, {1, 5, u""}, {4, 4, u"sno"}};
  for (const Case& c : bounded) {
    std::fill(std::begin(wide), std::end(wide), u'#');
    const size_t taken = Tolm::StringCopyBounded(wide, c.size, u"snowboard", c.count);
    EXPECT_EQ(std::u16string(wide), c.expected) << c.size << " " << c.count;
    EXPECT_EQ(taken, std::u16string(c.expected).size());
    for (size_t i = c.size; i < 8; ++i) EXPECT_EQ(wide[i], u'#');
  }
  EXPECT_EQ(Tolm::StringCopyBounded(wide, 0, u"x", 1), 0u);

  char narrow[16];
  EXPECT_EQ(Tolm::StringCopy(narrow, "slope"), 5u);
  EXPECT_STREQ(narrow, "slope");
  EXPECT_EQ(Tolm::StringCopy(wide, u"ab"), 2u);

  // Append within the room left, always terminated; the guard bytes survive.
  char guarded[12];
  std::memset(guarded, '#', sizeof(guarded));
  std::strcpy(guarded, "abc");
  EXPECT_EQ(Tolm::StringAppend(guarded, 8, "defghijk"), 4u);
  EXPECT_STREQ(guarded, "abcdefg");
  for (size_t i = 8; i < sizeof(guarded); ++i) EXPECT_EQ(guarded[i], '#');
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(Tolm::StringAppend(unterminated, 4, "x"), 0u);
  char16_t w2[6] = u"ab";
  EXPECT_EQ(Tolm::StringAppend(w2, 6, u"cdefg"), 3u);
  EXPECT_EQ(std::u16string(w2), u"abcde");

  char shortCopy[Tolm::kShortCopyLimit + 1];
  const std::string longText(300, 'z');
  EXPECT_EQ(Tolm::StringCopyShort(shortCopy, longText.c_str()), Tolm::kShortCopyLimit);
  EXPECT_EQ(std::strlen(shortCopy), Tolm::kShortCopyLimit);
  EXPECT_EQ(Tolm::StringCopyShort(shortCopy, nullptr), 0u);
  EXPECT_STREQ(shortCopy, "");

  char16_t lower[16];
  EXPECT_EQ(Tolm::StringCopyLower(lower, u"GaMe:\x00C9"), 6u);
  EXPECT_EQ(std::u16string(lower), u"game:\x00C9");
}

TEST(StringHelpers, Searches) {
  char text[] = "a\\b\\c";
  EXPECT_EQ(Tolm::ReplaceChar(text, '\\', '/'), 2u);
  EXPECT_STREQ(text, "a/b/c");

  const char data[] = "x/yy/zz";
  EXPECT_EQ(Tolm::FindLastByte(data, 7, '/'), data + 4);
  EXPECT_EQ(Tolm::FindLastByte(data, 4, '/'), data + 1);
  EXPECT_EQ(Tolm::FindLastByte(data, 0, 'x'), nullptr);
  EXPECT_EQ(Tolm::FindLastByte(data, 7, 'q'), nullptr);

  const char hay[] = "ab--ab--ab";
  EXPECT_EQ(Tolm::FindLastText(hay, 10, "ab"), hay + 8);
  EXPECT_EQ(Tolm::FindLastText(hay, 9, "ab"), hay + 4);  // the range ends inside the last one
  EXPECT_EQ(Tolm::FindLastText(hay, 10, "abc"), nullptr);
  EXPECT_EQ(Tolm::FindLastText(hay, 1, "ab"), nullptr);
  EXPECT_EQ(Tolm::FindLastText(hay, 10, ""), nullptr);

  const char16_t wide[] = u"abcabc";
  EXPECT_EQ(Tolm::FindWideChar(wide, 6, u'c'), wide + 2);
  EXPECT_EQ(Tolm::FindWideChar(wide, 2, u'c'), nullptr);

  const char* blanks = " \t \tword";
  EXPECT_EQ(Tolm::SkipBlanks(blanks, true), blanks + 4);
  EXPECT_EQ(Tolm::SkipBlanks(blanks, false), blanks);
}

// ------------------------------------------------------------------------------------------
// Counted records, views and copy callbacks

TEST(StringRecords, CountsViewsAndCallbacks) {
  int object = 0;
  Tolm::RefCountedRecord record;
  record.Init(&object, 4);
  record.AddRef();
  record.AddRef();
  EXPECT_FALSE(record.Release());
  EXPECT_TRUE(record.Release());
  EXPECT_FALSE(record.Release());  // refused at 0 instead of wrapping
  EXPECT_EQ(record.count.load(), 0u);

  std::atomic<uint32_t> count{1};
  Tolm::SharedPair pair(&object, &count);
  Tolm::SharedPair copy = pair;
  EXPECT_EQ(count.load(), 2u);
  EXPECT_EQ(copy.object, &object);

  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  Tolm::BufferView view(bytes, sizeof(bytes));
  uint8_t out[8] = {};
  EXPECT_EQ(view.Read(out, 3), 3u);
  EXPECT_EQ(view.Read(out + 3, 10), 2u);
  EXPECT_EQ(view.Read(out, 1), 0u);
  EXPECT_EQ(std::memcmp(out, bytes, 5), 0);

  uint8_t context[6] = {};
  uint8_t source[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  Tolm::CopyCallbackRecord copier{&Tolm::MemoryCopyCallback, context, 0, sizeof(context), 0};
  EXPECT_EQ(copier.Call(source, 4), 4u);
  EXPECT_EQ(copier.Call(source, 4), 2u);  // clipped to the context
  EXPECT_EQ(context[5], 8);
  Tolm::CopyCallbackRecord filler{&Tolm::FillCallback, context, 1, sizeof(context), 0xAB};
  EXPECT_EQ(filler.Call(nullptr, 2), 2u);
  EXPECT_EQ(context[1], 0xAB);
  EXPECT_EQ(context[3], 6);
  Tolm::CopyCallbackRecord to{&Tolm::ByteCopyToContextCallback, context, 4, sizeof(context), 0};
  EXPECT_EQ(to.Call(source, 9), 2u);
  EXPECT_EQ(context[4], 9);
  uint8_t back[6] = {};
  Tolm::CopyCallbackRecord from{&Tolm::ByteCopyFromContextCallback, context, 0, sizeof(context), 0};
  EXPECT_EQ(from.Call(back, 6), 6u);
  EXPECT_EQ(std::memcmp(back, context, 6), 0);
  EXPECT_EQ(from.Call(back, 1), 0u);
}

}  // namespace StringTestFile
