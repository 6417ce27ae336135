#include "runtime/tolm/text/Xml.h"

#include <gtest/gtest.h>

#include <functional>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/text/String.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace XmlTestFile {

using Tolm::XmlDocument;
using Tolm::XmlNode;

std::u16string Str(const Tolm::WideString& s) {
  return s.GetChars() ? std::u16string(s.GetChars(), s.GetLength()) : std::u16string();
}
std::u16string Text(const XmlDocument& doc) { return Str(doc.GetSourceText()); }
std::string Bytes(const Tolm::String& s) { return s.GetChars() ? std::string(s.GetChars(), s.GetLength()) : ""; }

// The runtime is up for every test and every block of the main heap is given back.
class XmlTest : public RuntimeFixture {};

// The table must say what the text says: the text parsed afresh gives the same elements at the same
// positions (the declaration record of a built document is skipped by a parse, being markup).
void CompareSubtree(const XmlDocument& built, int32_t a, const XmlDocument& parsed, int32_t b, int depth) {
  ASSERT_LT(depth, 300);
  const XmlNode* x = built.GetNode(a);
  const XmlNode* y = parsed.GetNode(b);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(x->tagStart, y->tagStart) << "element " << a;
  EXPECT_EQ(x->tagEnd, y->tagEnd) << "element " << a;
  EXPECT_EQ(x->closeStart, y->closeStart) << "element " << a;
  EXPECT_EQ(x->closeEnd, y->closeEnd) << "element " << a;
  EXPECT_EQ(x->following, y->following) << "element " << a;
  int32_t ca = x->firstChild, cb = y->firstChild;
  while (ca && cb) {
    EXPECT_EQ(built.GetNode(ca)->parent, a);
    CompareSubtree(built, ca, parsed, cb, depth + 1);
    ca = built.GetNode(ca)->nextSibling;
    cb = parsed.GetNode(cb)->nextSibling;
  }
  EXPECT_EQ(ca, 0) << "built document has more children under " << a;
  EXPECT_EQ(cb, 0) << "parsed document has more children under " << b;
}

void ExpectTableMatchesText(const XmlDocument& doc) {
  int32_t top = doc.GetNode(0)->firstChild;
  while (top && Str(doc.GetName(top)) == u"?") top = doc.GetNode(top)->nextSibling;
  XmlDocument parsed;
  const std::u16string text = Text(doc);
  if (!top) {
    EXPECT_FALSE(parsed.Load(text.c_str(), uint32_t(text.size())));
    return;
  }
  ASSERT_TRUE(parsed.Load(text.c_str(), uint32_t(text.size()))) << parsed.GetError().message;
  CompareSubtree(doc, top, parsed, parsed.GetNode(0)->firstChild, 0);
}

const char16_t kConfig[] =
    u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
    u"<!-- service configuration -->\r\n"
    u"<config version=\"2\" name='main &amp; backup'>\r\n"
    u"  <server host=\"a.example\" port=\"80\"/>\r\n"
    u"  <server host=\"b.example\" port=\"8080\"></server>\r\n"
    u"  <motd>Fish &amp;lt; chips &gt; &foo; &#233;</motd>\r\n"
    u"  <group><item>1</item><item>2</item><!-- x --><item>3</item></group>\r\n"
    u"</config>\r\n";

// ---------------------------------------------------------------------------------------------

class XmlReadTest : public XmlTest {};

TEST_F(XmlReadTest, TableOfSmallDocument) {
  // 0         1
  // 0123456789012345678
  // <a><b/> <c>t</c></a>
  XmlDocument doc(u"<a><b/> <c>t</c></a>");
  ASSERT_EQ(doc.GetNodeCount(), 4);
  const XmlNode* root = doc.GetNode(0);
  EXPECT_EQ(root->firstChild, 1);
  const XmlNode a = *doc.GetNode(1), b = *doc.GetNode(2), c = *doc.GetNode(3);
  EXPECT_EQ(a.tagStart, 0);
  EXPECT_EQ(a.tagEnd, 2);
  EXPECT_EQ(a.closeStart, 16);
  EXPECT_EQ(a.closeEnd, 19);
  EXPECT_EQ(a.following, 20);  // the text end
  EXPECT_EQ(a.firstChild, 2);
  EXPECT_EQ(a.parent, 0);
  // Self-closing: the slash is word 2 (word 1 minus 1), word 3 is word 1.
  EXPECT_EQ(b.tagStart, 3);
  EXPECT_EQ(b.tagEnd, 6);
  EXPECT_EQ(b.closeStart, 5);
  EXPECT_EQ(b.closeEnd, 6);
  EXPECT_EQ(b.following, 8);
  EXPECT_EQ(b.nextSibling, 3);
  EXPECT_EQ(b.firstChild, 0);
  EXPECT_TRUE(doc.IsSelfClosing(2));
  EXPECT_EQ(c.tagStart, 8);
  EXPECT_EQ(c.closeStart, 12);
  EXPECT_EQ(c.following, 16);  // the parent's end tag
  EXPECT_EQ(c.nextSibling, 0);
  EXPECT_EQ(c.parent, 1);
  EXPECT_FALSE(doc.IsSelfClosing(3));
}

TEST_F(XmlReadTest, QueriesOnConfiguration) {
  XmlDocument doc(kConfig);
  ASSERT_EQ(doc.GetError().code, 0u) << doc.GetError().message;
  // The declaration and the comment before the root are skipped.
  const int32_t config = doc.GetNode(0)->firstChild;
  EXPECT_EQ(config, 1);
  EXPECT_EQ(Str(doc.GetName(config)), u"config");
  EXPECT_EQ(Str(doc.GetAttribute(config, u"version")), u"2");
  EXPECT_EQ(Str(doc.GetAttribute(config, u"name")), u"main & backup");
  EXPECT_EQ(Str(doc.GetAttribute(config, u"missing")), u"");
  EXPECT_EQ(Str(doc.GetText(config)), u"");  // has children

  const int32_t server1 = doc.GetNode(config)->firstChild;
  const int32_t server2 = doc.GetNode(server1)->nextSibling;
  EXPECT_EQ(Str(doc.GetAttribute(server1, u"port")), u"80");
  EXPECT_EQ(Str(doc.GetText(server1)), u"");  // self-closing
  EXPECT_EQ(Str(doc.GetAttribute(server2, u"host")), u"b.example");
  EXPECT_EQ(Str(doc.GetText(server2)), u"");

  // Decoding is one level deep and leaves every other reference as written.
  const int32_t motd = doc.GetNode(server2)->nextSibling;
  EXPECT_EQ(Str(doc.GetText(motd)), u"Fish &lt; chips > &foo; &#233;");

  const int32_t group = doc.GetNode(motd)->nextSibling;
  int count = 0;
  for (int32_t i = doc.GetNode(group)->firstChild; i; i = doc.GetNode(i)->nextSibling) {
    ++count;
    EXPECT_EQ(Str(doc.GetName(i)), u"item");
    EXPECT_EQ(Str(doc.GetText(i)), std::u16string(1, char16_t(u'0' + count)));
  }
  EXPECT_EQ(count, 3);

  // Out-of-table indices give empty answers.
  EXPECT_EQ(Str(doc.GetName(0)), u"");
  EXPECT_EQ(Str(doc.GetName(999)), u"");
  EXPECT_EQ(Str(doc.GetText(-1)), u"");
  EXPECT_EQ(doc.GetNode(999), nullptr);
}

TEST_F(XmlReadTest, AttributeLookupComparesNamesOnly) {
  // A value that reads like a later attribute's name must not be taken for it.
  XmlDocument doc(u"<a x=\"y\" y = \"2\" z='it&apos;s \"q\"' w=\"a&quot;b\"/>");
  ASSERT_EQ(doc.GetNodeCount(), 2);
  EXPECT_EQ(Str(doc.GetAttribute(1, u"y")), u"2");
  EXPECT_EQ(Str(doc.GetAttribute(1, u"x")), u"y");
  EXPECT_EQ(Str(doc.GetAttribute(1, u"z")), u"it's \"q\"");
  EXPECT_EQ(Str(doc.GetAttribute(1, u"w")), u"a\"b");
  EXPECT_EQ(Str(doc.GetAttribute(1, u"X")), u"");  // case-sensitive
  EXPECT_EQ(Str(doc.GetAttribute(1, nullptr)), u"");
}

TEST_F(XmlReadTest, MarkupSectionsAreSkipped) {
  XmlDocument doc(
      u"<!DOCTYPE r [ <!ENTITY e \"a>b\"> <!ELEMENT r ANY> ]>"
      u"<r><?pi a > b ?><![CDATA[ <not> & </an element> ]]><!-- <c> -- > --><k/></r>trailing <junk");
  ASSERT_EQ(doc.GetError().code, 0u) << doc.GetError().message << " at " << doc.GetError().position;
  ASSERT_EQ(doc.GetNodeCount(), 3);
  EXPECT_EQ(Str(doc.GetName(1)), u"r");
  EXPECT_EQ(Str(doc.GetName(2)), u"k");
  EXPECT_EQ(doc.GetNode(1)->firstChild, 2);
  EXPECT_EQ(doc.GetNode(2)->nextSibling, 0);
}

TEST_F(XmlReadTest, MismatchedCloseFailsTheWholeLoad) {
  XmlDocument doc(u"<a><b></b></a>");
  ASSERT_EQ(doc.GetNodeCount(), 3);
  ASSERT_TRUE(doc.FindElement(u"a"));
  ASSERT_TRUE(doc.SetBookmark(u"top"));
  Tolm::ClearLastError();
  EXPECT_FALSE(doc.Load(u"<a><b></c></a>"));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::Corrupted));
  // Nothing is left: no text, the root alone, the cursor and the bookmarks reset.
  EXPECT_EQ(doc.GetSourceText().GetLength(), 0u);
  EXPECT_EQ(doc.GetNodeCount(), 1);
  EXPECT_EQ(doc.GetNode(0)->firstChild, 0);
  EXPECT_EQ(doc.GetCurrentElement(), 0);
  EXPECT_FALSE(doc.GotoBookmark(u"top"));
  EXPECT_FALSE(doc.FindElement(nullptr));
}

struct Malformed {
  const char16_t* text;
  int32_t line;
  int32_t column;
  uint32_t code;
  const char* message;
};

TEST_F(XmlReadTest, MalformedInputIsReportedWithLineAndColumn) {
  const Malformed cases[] = {
      {u"<a><b></a>", 1, 7, Tolm::Corrupted, "end tag does not match"},
      {u"<a>\n  <b>\n</a>", 3, 1, Tolm::Corrupted, "end tag does not match"},
      {u"<a>\r\n\r\n<b>\r</c></a>", 4, 1, Tolm::Corrupted, "end tag does not match"},
      {u"<a>\r\n  <b></b>\r\n", 1, 1, Tolm::Corrupted, "element not closed"},
      {u"<r>\n <a><b x=\"1\"></b>", 2, 2, Tolm::Corrupted, "element not closed"},
      {u"<a></a", 1, 4, Tolm::Corrupted, "end tag not closed"},
      {u"<a>\n<b x=\"1\"", 2, 1, Tolm::Corrupted, "start tag not closed"},
      {u"<a/", 1, 1, Tolm::Corrupted, "start tag not closed"},
      {u"<", 1, 1, Tolm::Corrupted, "tag not closed"},
      {u"<a / >", 1, 1, Tolm::Corrupted, "element not closed"},  // a lone '/' does not close it
      {u"<>", 1, 2, Tolm::Corrupted, "bad element name"},
      {u"<a></b x>", 1, 4, Tolm::Corrupted, "end tag does not match"},
      {u"<a></a <b>", 1, 4, Tolm::Corrupted, "end tag not closed"},
      {u"<a x=></a", 1, 7, Tolm::Corrupted, "end tag not closed"},
      {u"</a>", 1, 1, Tolm::Corrupted, "end tag without start tag"},
      {u"", 1, 1, Tolm::Corrupted, "no element"},
      {u"  just text\n", 2, 1, Tolm::Corrupted, "no element"},
      {u"<!-- only a comment -->", 1, 24, Tolm::Corrupted, "no element"},
      {u"<a x=\"1></a>", 1, 1, Tolm::Corrupted, "start tag not closed"},  // the value runs to the end
      {u"<a x=\"1", 1, 1, Tolm::Corrupted, "start tag not closed"},
      {u"<a>\n  <!-- x </a>", 2, 3, Tolm::Corrupted, "comment not closed"},
      {u"<a><![CDATA[ x </a>", 1, 4, Tolm::Corrupted, "CDATA section not closed"},
      {u"<?xml version=\"1.0\"", 1, 1, Tolm::Corrupted, "processing instruction not closed"},
      {u"<!DOCTYPE a [ <!ENTITY x \"y\"> <a/>", 1, 1, Tolm::Corrupted, "declaration not closed"},
  };
  for (const Malformed& c : cases) {
    const std::u16string text = c.text;
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    XmlDocument doc;
    Tolm::ClearLastError();
    EXPECT_FALSE(doc.Load(c.text));
    const Tolm::XmlError& e = doc.GetError();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(Tolm::GetLastError(), c.code);
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.column, c.column);
    EXPECT_STREQ(e.message, c.message);
    EXPECT_EQ(doc.GetNodeCount(), 1);
  }
}

// Reading is not validating: forms a validating reader refuses load, and read back as written.
TEST_F(XmlReadTest, NonValidatingFormsLoad) {
  struct Case {
    const char16_t* text;
    const char16_t* attribute;  // looked up on element 1
    const char16_t* value;
    const char16_t* content;  // GetText of element 1
  };
  const Case cases[] = {
      {u"<a>AT&T</a>", u"x", u"", u"AT&T"},
      {u"<a>&lt &#xZZ; &; &amp</a>", u"x", u"", u"&lt &#xZZ; &; &amp"},
      {u"<a>&amp;lt;</a>", u"x", u"", u"&lt;"},  // one level of decoding only
      {u"<a b=\"&\"/>", u"b", u"&", u""},
      {u"<a x=1></a>", u"x", u"1", u""},
      {u"<a x=http://h/p?q=1 y=2>t</a>", u"x", u"http://h/p?q=1", u"t"},
      {u"<a x=1/>", u"x", u"1", u""},
      {u"<a x = 'q' flag></a>", u"flag", u"", u""},
      {u"<a flag x=\"2\"></a>", u"x", u"2", u""},
      {u"<a x=\"y\" y=\"z\"/>", u"y", u"z", u""},  // values are never taken for names
      {u"<a x=\"1\"y=\"2\"></a>", u"y", u"2", u""},
      {u"<a x=\"1<2\">v</a>", u"x", u"1<2", u"v"},
      {u"<1a/>", u"x", u"", u""},
      {u"< a ></ a >", u"x", u"", u""},
      {u"<a></a x>", u"x", u"", u""},
  };
  for (const Case& c : cases) {
    const std::u16string text = c.text;
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(c.text)) << doc.GetError().message;
    EXPECT_EQ(doc.GetError().code, 0u);
    EXPECT_EQ(Str(doc.GetAttribute(1, c.attribute)), c.value);
    EXPECT_EQ(Str(doc.GetText(1)), c.content);
  }
  XmlDocument doc(u"<a x=1 flag/>");
  EXPECT_TRUE(doc.IsSelfClosing(1));
  EXPECT_EQ(Str(doc.GetName(1)), u"a");
}

// Refusals that have no position in the text leave a record without one.
TEST_F(XmlReadTest, RefusalsWithoutAPosition) {
  static const char16_t kShort[] = u"<a/>";
  struct Case {
    const char* what;
    std::function<bool(XmlDocument&)> load;
    uint32_t code;
  };
  const Case cases[] = {
      {"null text", [](XmlDocument& d) { return d.Load(nullptr); }, Tolm::BadParameter},
      {"null counted text", [](XmlDocument& d) { return d.Load(nullptr, 0); }, Tolm::BadParameter},
      {"over-long text", [](XmlDocument& d) { return d.Load(kShort, Tolm::kXmlMaxLength + 1); }, Tolm::Overflow},
      {"over-long bytes", [](XmlDocument& d) { return d.LoadBytes(kShort, size_t(Tolm::kXmlMaxLength) + 1); },
       Tolm::Overflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XmlDocument doc(u"<kept x=\"1\"/>");
    Tolm::ClearLastError();
    EXPECT_FALSE(c.load(doc));
    const Tolm::XmlError& e = doc.GetError();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(Tolm::GetLastError(), c.code);
    EXPECT_EQ(e.position, -1);
    EXPECT_EQ(e.line, 0);
    EXPECT_EQ(e.column, 0);
    EXPECT_STRNE(e.message, "");
    EXPECT_EQ(doc.GetNodeCount(), 1);  // left empty
    EXPECT_EQ(Text(doc), u"");
    // A good load afterwards clears the record.
    ASSERT_TRUE(doc.Load(kShort));
    EXPECT_EQ(doc.GetError().code, 0u);
    EXPECT_EQ(doc.GetError().position, -1);
  }
}

TEST_F(XmlReadTest, NestingDepthIsLimited) {
  auto nested = [](int depth) {
    std::u16string s;
    for (int i = 0; i < depth; ++i) s += u"<e>";
    s += u"<leaf/>";
    for (int i = 0; i < depth; ++i) s += u"</e>";
    return s;
  };
  XmlDocument doc;
  // 255 open elements and a leaf under them: 256 levels.
  std::u16string ok = nested(Tolm::kXmlMaxDepth - 1);
  EXPECT_TRUE(doc.Load(ok.c_str())) << doc.GetError().message;
  EXPECT_EQ(doc.GetNodeCount(), Tolm::kXmlMaxDepth + 1);
  ASSERT_TRUE(doc.FindElement(nullptr));
  int levels = 0;
  while (doc.IntoElement()) ++levels;
  EXPECT_EQ(levels, Tolm::kXmlMaxDepth - 1);
  EXPECT_EQ(Str(doc.GetName(doc.GetCurrentElement())), u"leaf");
  EXPECT_EQ(doc.GetCursor().depth, levels);

  std::u16string deep = nested(Tolm::kXmlMaxDepth);
  Tolm::ClearLastError();
  EXPECT_FALSE(doc.Load(deep.c_str()));
  EXPECT_EQ(doc.GetError().code, uint32_t(Tolm::InputError));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::InputError));
  EXPECT_EQ(doc.GetError().position, 3 * Tolm::kXmlMaxDepth);  // the leaf, 257th level
  EXPECT_EQ(doc.GetError().column, 3 * Tolm::kXmlMaxDepth + 1);

  // Far deeper input is refused the same way, without recursion.
  std::u16string huge;
  for (int i = 0; i < 100000; ++i) huge += u"<e>";
  EXPECT_FALSE(doc.Load(huge.c_str()));
  EXPECT_EQ(doc.GetError().code, uint32_t(Tolm::InputError));
}

TEST_F(XmlReadTest, BytesAreLatin1BothWays) {
  const std::string bytes = "<a t=\"\xE9t\xE9\">caf\xE9 \xFF</a>\r\n";
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadBytes(bytes.data(), bytes.size()));
  EXPECT_EQ(Str(doc.GetAttribute(1, u"t")), u"\u00E9t\u00E9");
  EXPECT_EQ(Str(doc.GetText(1)), u"caf\u00E9 \u00FF");
  Tolm::String out;
  ASSERT_TRUE(doc.SaveBytes(out));
  EXPECT_EQ(Bytes(out), bytes);

  // A character beyond Latin-1 cannot be saved in the declared encoding.
  ASSERT_TRUE(doc.SetText(1, u"\u20AC"));
  Tolm::String kept("unchanged");
  Tolm::ClearLastError();
  EXPECT_FALSE(doc.SaveBytes(kept));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::OutOfRange));
  EXPECT_EQ(Bytes(kept), "unchanged");

  EXPECT_FALSE(doc.LoadBytes(nullptr, 0));
  EXPECT_STREQ(doc.GetError().message, "no element");
}

TEST_F(XmlReadTest, ReloadingTheSameDocument) {
  XmlDocument doc(kConfig);
  ASSERT_GT(doc.GetNodeCount(), 8);
  // A part of its own text, which the load overwrites.
  const std::u16string text = Text(doc);
  const size_t group = text.find(u"<group>");
  const size_t end = text.find(u"</group>") + 8;
  ASSERT_TRUE(doc.Load(doc.GetSourceText().GetChars() + group, uint32_t(end - group)));
  EXPECT_EQ(Text(doc), text.substr(group, end - group));
  EXPECT_EQ(Str(doc.GetName(1)), u"group");
  EXPECT_EQ(doc.GetNodeCount(), 5);
  // A shared text is not written over.
  Tolm::WideString shared = doc.GetSourceText();
  ASSERT_TRUE(doc.LoadBytes("<x/>", 4));
  EXPECT_EQ(Str(shared), text.substr(group, end - group));
  EXPECT_EQ(Text(doc), u"<x/>");
  // Larger, smaller and larger again through the same buffers.
  std::string big = "<r>";
  for (int i = 0; i < 500; ++i) big += "<i n=\"" + std::to_string(i) + "\"/>";
  big += "</r>";
  ASSERT_TRUE(doc.LoadBytes(big.data(), big.size()));
  EXPECT_EQ(doc.GetNodeCount(), 502);
  ASSERT_TRUE(doc.Load(u"<s>t</s>"));
  EXPECT_EQ(Str(doc.GetText(1)), u"t");
  ASSERT_TRUE(doc.LoadBytes(big.data(), big.size()));
  EXPECT_EQ(Str(doc.GetAttribute(501, u"n")), u"499");
  ExpectTableMatchesText(doc);
}

TEST_F(XmlReadTest, DocumentOnItsOwnHeap) {
  Tolm::DLHeap283 heap;
  ASSERT_TRUE(heap.IsRegistered());
  const uint32_t mainLive = heap_->GetLiveCount();
  {
    XmlDocument doc(kConfig, &heap);
    EXPECT_EQ(doc.GetHeap(), &heap);
    ASSERT_TRUE(doc.FindElement(u"config"));
    ASSERT_TRUE(doc.SetBookmark(u"config"));
    ASSERT_TRUE(doc.AppendChild(u"extra", u"x"));
    EXPECT_EQ(Str(doc.GetName(doc.GetCurrentChild())), u"extra");
    EXPECT_GT(heap.GetLiveCount(), 0u);
    EXPECT_EQ(heap_->GetLiveCount(), mainLive);
  }
  EXPECT_EQ(heap.GetLiveCount(), 0u);
}

// ---------------------------------------------------------------------------------------------

class XmlNavigationTest : public XmlTest {};

TEST_F(XmlNavigationTest, FindIntoAndSiblings) {
  XmlDocument doc(kConfig);
  EXPECT_FALSE(doc.FindChild(nullptr));  // no current element yet
  EXPECT_FALSE(doc.FindElement(u"server"));  // not a top-level element
  ASSERT_TRUE(doc.FindElement(u"config"));
  EXPECT_FALSE(doc.FindElement(nullptr));  // the root element has no sibling

  ASSERT_TRUE(doc.FindChild(u"server"));
  const int32_t first = doc.GetCurrentChild();
  EXPECT_EQ(Str(doc.GetAttribute(first, u"port")), u"80");
  ASSERT_TRUE(doc.FindChild(u"server"));
  EXPECT_EQ(Str(doc.GetAttribute(doc.GetCurrentChild(), u"port")), u"8080");
  EXPECT_FALSE(doc.FindChild(u"server"));
  EXPECT_TRUE(doc.FindChild(u"group"));  // continues after the last match
  ASSERT_TRUE(doc.IntoElement());
  EXPECT_EQ(Str(doc.GetName(doc.GetCurrentElement())), u"group");
  EXPECT_EQ(doc.GetCurrentChild(), 0);
  EXPECT_EQ(doc.GetCursor().depth, 1);

  // IntoElement without a current child takes the first child.
  ASSERT_TRUE(doc.IntoElement());
  EXPECT_EQ(Str(doc.GetText(doc.GetCurrentElement())), u"1");
  ASSERT_TRUE(doc.FindElement(u"item"));
  EXPECT_EQ(Str(doc.GetText(doc.GetCurrentElement())), u"2");
  ASSERT_TRUE(doc.FindElement(nullptr));
  EXPECT_EQ(Str(doc.GetText(doc.GetCurrentElement())), u"3");
  EXPECT_FALSE(doc.FindElement(u""));
  EXPECT_FALSE(doc.IntoElement());  // a text-only element has no child
  EXPECT_EQ(doc.GetCursor().depth, 2);

  // A self-closing element has no children.
  XmlDocument flat(u"<a/>");
  ASSERT_TRUE(flat.FindElement(nullptr));
  EXPECT_FALSE(flat.FindChild(nullptr));
  EXPECT_FALSE(flat.IntoElement());
}

TEST_F(XmlNavigationTest, BookmarksAndIterators) {
  XmlDocument doc(kConfig);
  ASSERT_TRUE(doc.FindElement(u"config"));
  ASSERT_TRUE(doc.FindChild(u"motd"));
  ASSERT_TRUE(doc.SetBookmark(u"motd"));
  ASSERT_TRUE(doc.FindChild(u"group"));
  ASSERT_TRUE(doc.IntoElement());
  ASSERT_TRUE(doc.SetBookmark(u"motd"));  // replaces
  ASSERT_TRUE(doc.SetBookmark(u"x"));
  EXPECT_FALSE(doc.GotoBookmark(u"none"));
  ASSERT_TRUE(doc.FindChild(nullptr));
  ASSERT_TRUE(doc.GotoBookmark(u"motd"));
  EXPECT_EQ(doc.GetCurrentChild(), 0);
  EXPECT_EQ(Str(doc.GetName(doc.GetCurrentElement())), u"group");
  EXPECT_EQ(doc.GetCursor().depth, 1);

  // Iterators step on their own cursor and leave the document's alone.
  Tolm::XmlIterator it = doc.Begin();
  ASSERT_TRUE(it.FindElement(u"config"));
  std::u16string names;
  while (it.FindChild(nullptr)) names += Str(doc.GetName(it.child)) + u",";
  EXPECT_EQ(names, u"server,server,motd,group,");
  Tolm::XmlIterator inner = it;
  inner.child = 0;
  ASSERT_TRUE(inner.FindChild(u"group"));
  ASSERT_TRUE(inner.IntoElement());
  ASSERT_TRUE(inner.FindChild(u"item"));
  EXPECT_EQ(Str(doc.GetText(inner.child)), u"1");
  EXPECT_EQ(Str(doc.GetName(doc.GetCurrentElement())), u"group");
  Tolm::XmlIterator none;
  EXPECT_FALSE(none.FindElement(nullptr));
}

TEST_F(XmlNavigationTest, RemovingThroughTheCursor) {
  XmlDocument doc(u"<r><a/><b/><c/></r>");
  ASSERT_TRUE(doc.FindElement(u"r"));
  ASSERT_TRUE(doc.FindChild(u"b"));
  ASSERT_TRUE(doc.RemoveCurrentChild());
  EXPECT_EQ(Str(doc.GetName(doc.GetCurrentChild())), u"a");  // the previous sibling
  ASSERT_TRUE(doc.RemoveCurrentChild());
  EXPECT_EQ(doc.GetCurrentChild(), 0);  // a was the first
  EXPECT_FALSE(doc.RemoveCurrentChild());
  EXPECT_EQ(Text(doc), u"<r><c/></r>");
  ExpectTableMatchesText(doc);

  ASSERT_TRUE(doc.FindChild(u"c"));
  ASSERT_TRUE(doc.IntoElement());
  ASSERT_TRUE(doc.RemoveCurrentElement());
  EXPECT_EQ(doc.GetCurrentElement(), 0);
  EXPECT_EQ(Text(doc), u"<r></r>");
  ExpectTableMatchesText(doc);
  EXPECT_FALSE(doc.RemoveCurrentElement());
}

// ---------------------------------------------------------------------------------------------

class XmlEditTest : public XmlTest {};

TEST_F(XmlEditTest, BuildDocumentFromNothing) {
  XmlDocument doc;
  ASSERT_TRUE(doc.AddDeclaration());
  EXPECT_EQ(doc.GetCurrentElement(), 1);
  ASSERT_TRUE(doc.AddElementAfter(u"reply"));
  ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentElement(), u"status", 200));
  ASSERT_TRUE(doc.AppendChild(u"user", u"Tom & \"Jerry\" <3"));
  ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentChild(), u"id", u"a'b\"c<d>&e"));
  ASSERT_TRUE(doc.AppendChild(u"empty"));
  ASSERT_TRUE(doc.InsertChild(u"first", u"1"));  // before "empty"
  ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentElement(), u"count", -3));
  EXPECT_EQ(Text(doc),
            u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
            u"<reply status=\"200\" count=\"-3\">"
            u"<user id=\"a&apos;b&quot;c&lt;d&gt;&amp;e\">Tom &amp; \"Jerry\" &lt;3</user>\r\n"
            u"<first>1</first>\r\n"
            u"<empty/>\r\n"
            u"</reply>\r\n\r\n");  // "<reply/>\r\n" was opened by its first child
  ExpectTableMatchesText(doc);

  // The values read back as they were given.
  XmlDocument back(Text(doc).c_str());
  ASSERT_TRUE(back.FindElement(u"reply"));
  ASSERT_TRUE(back.FindChild(u"user"));
  EXPECT_EQ(Str(back.GetText(back.GetCurrentChild())), u"Tom & \"Jerry\" <3");
  EXPECT_EQ(Str(back.GetAttribute(back.GetCurrentChild(), u"id")), u"a'b\"c<d>&e");
  EXPECT_EQ(Str(back.GetAttribute(back.GetCurrentElement(), u"count")), u"-3");
}

TEST_F(XmlEditTest, DeclarationOnlyAtTheStart) {
  // The declaration goes under the current element's parent, after the current element, and
  // becomes current; the answer is whether it is the table's first record.
  const std::u16string decl = u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
  XmlDocument fresh(u"<a><b/></a>");
  EXPECT_FALSE(fresh.AddDeclaration());  // no current element: at the start, but record 3
  EXPECT_EQ(Text(fresh), decl + u"<a><b/></a>");
  EXPECT_EQ(fresh.GetCurrentElement(), 3);
  ExpectTableMatchesText(fresh);
  ASSERT_TRUE(fresh.FindElement(u"a"));  // the root element follows the declaration
  EXPECT_EQ(fresh.GetCurrentElement(), 1);

  XmlDocument after(u"<a><b/></a>");
  ASSERT_TRUE(after.FindElement(u"a"));
  EXPECT_FALSE(after.AddDeclaration());
  EXPECT_EQ(Text(after), u"<a><b/></a>" + decl);
  EXPECT_EQ(after.GetNode(1)->nextSibling, 3);
  EXPECT_EQ(after.GetNode(3)->parent, 0);
  EXPECT_EQ(after.GetNode(1)->following, 11);

  XmlDocument inside(u"<a><b/><c/></a>");
  ASSERT_TRUE(inside.FindElement(u"a"));
  ASSERT_TRUE(inside.IntoElement());  // b
  EXPECT_FALSE(inside.AddDeclaration());
  EXPECT_EQ(Text(inside), u"<a><b/>" + decl + u"<c/></a>");
  EXPECT_EQ(inside.GetCurrentElement(), 4);
  EXPECT_EQ(inside.GetNode(4)->parent, 1);
  EXPECT_EQ(inside.GetNode(2)->nextSibling, 4);
  EXPECT_EQ(inside.GetNode(4)->nextSibling, 3);
  EXPECT_EQ(Str(inside.GetName(3)), u"c");
  EXPECT_EQ(inside.GetNode(3)->tagStart, int32_t(7 + decl.size()));

  XmlDocument twice;
  EXPECT_TRUE(twice.AddDeclaration());
  EXPECT_FALSE(twice.AddDeclaration());  // added after the first one
  EXPECT_EQ(Text(twice), decl + decl);
}

TEST_F(XmlEditTest, AttributesReplaceOnlyTheValue) {
  XmlDocument doc(u"<r><a x=\"1\" y='22'/><b x=\"1\"></b></r>");
  ASSERT_TRUE(doc.SetAttribute(2, u"y", u"3"));
  EXPECT_EQ(Text(doc), u"<r><a x=\"1\" y='3'/><b x=\"1\"></b></r>");
  ASSERT_TRUE(doc.SetAttribute(2, u"z", u"new"));  // a new one keeps the "/>"
  EXPECT_EQ(Text(doc), u"<r><a x=\"1\" y='3' z=\"new\"/><b x=\"1\"></b></r>");
  ASSERT_TRUE(doc.SetAttribute(3, u"x", u""));
  ASSERT_TRUE(doc.SetAttribute(3, u"w", u"it's"));
  EXPECT_EQ(Text(doc), u"<r><a x=\"1\" y='3' z=\"new\"/><b x=\"\" w=\"it&apos;s\"></b></r>");
  EXPECT_TRUE(doc.IsSelfClosing(2));
  ExpectTableMatchesText(doc);
  EXPECT_EQ(Str(doc.GetAttribute(3, u"w")), u"it's");
}

TEST_F(XmlEditTest, NamesAreCheckedAndNothingChangesOnRefusal) {
  XmlDocument doc(u"<r/>");
  const std::u16string before = Text(doc);
  const char16_t* bad[] = {u"", u"1a", u"a b", u"a<b", u"a>", u"a=b", u"-x", u"a/", u"a&b", u"a\"", nullptr};
  for (const char16_t* name : bad) {
    Tolm::ClearLastError();
    EXPECT_EQ(doc.AddElement(1, 0, name, u"t", false), 0);
    EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::BadParameter));
    EXPECT_FALSE(doc.SetAttribute(1, name, u"v"));
  }
  EXPECT_EQ(Text(doc), before);
  EXPECT_EQ(doc.GetNodeCount(), 2);
  // Names with dots, dashes, colons, digits after the first and letters beyond ASCII are fine.
  EXPECT_NE(doc.AddElement(1, 0, u"ns:a-b.c_1", nullptr, true), 0);
  EXPECT_NE(doc.AddElement(1, 0, u"\u00E9l\u00E8ve", nullptr, true), 0);
  EXPECT_TRUE(doc.SetAttribute(1, u"xml:lang", u"en"));
  ExpectTableMatchesText(doc);
  // Elements that are not there are refused.
  EXPECT_EQ(doc.AddElement(99, 0, u"a", nullptr, true), 0);
  EXPECT_EQ(doc.AddElement(1, 1, u"a", nullptr, true), 0);  // "after" must be a child of the parent
  EXPECT_FALSE(doc.SetText(0, u"x"));
  EXPECT_FALSE(doc.SetAttribute(0, u"a", u"x"));
  EXPECT_EQ(doc.RemoveElement(0), 0);
}

TEST_F(XmlEditTest, ElementFormsAndSelfClosingParents) {
  XmlDocument doc(u"<r>\r\n<p/>\r\n</r>");
  // Text, self-closing, and an empty element written with both tags so the text stays well formed.
  const int32_t t = doc.AddElement(2, 0, u"t", u"x", false);
  ASSERT_NE(t, 0);
  EXPECT_EQ(Text(doc), u"<r>\r\n<p><t>x</t>\r\n</p>\r\n\r\n</r>");
  const int32_t s = doc.AddElement(2, t, u"s", nullptr, true);
  const int32_t e = doc.AddElement(2, s, u"e", u"", false);
  ASSERT_NE(s, 0);
  ASSERT_NE(e, 0);
  EXPECT_EQ(Text(doc), u"<r>\r\n<p><t>x</t>\r\n<s/>\r\n<e></e>\r\n</p>\r\n\r\n</r>");
  EXPECT_EQ(doc.GetNode(2)->firstChild, t);
  EXPECT_EQ(doc.GetNode(t)->nextSibling, s);
  EXPECT_EQ(doc.GetNode(s)->nextSibling, e);
  EXPECT_EQ(Str(doc.GetText(e)), u"");
  ExpectTableMatchesText(doc);

  // SetText on a self-closing element opens it; on an element with children it replaces them.
  ASSERT_TRUE(doc.SetText(s, u"a<b"));
  EXPECT_EQ(Str(doc.GetText(s)), u"a<b");
  ASSERT_TRUE(doc.SetText(2, u"plain"));
  EXPECT_EQ(doc.GetNode(t), nullptr);
  EXPECT_EQ(doc.GetNode(s), nullptr);
  EXPECT_EQ(doc.GetNode(2)->firstChild, 0);
  EXPECT_EQ(Str(doc.GetText(2)), u"plain");
  EXPECT_EQ(Text(doc), u"<r>\r\n<p>plain</p>\r\n\r\n</r>");
  ExpectTableMatchesText(doc);
  // Removed elements are refused from then on.
  EXPECT_FALSE(doc.SetText(t, u"x"));
  EXPECT_EQ(doc.AddElement(s, 0, u"x", nullptr, true), 0);
  EXPECT_EQ(Str(doc.GetName(e)), u"");
}

TEST_F(XmlEditTest, RemovingTakesTheWhitespaceUpToTheNextTag) {
  XmlDocument doc(u"<r>\r\n  <a><x/></a>\r\n  <b/>  text <!--c-->\r\n  <c/>\r\n</r>\r\n");
  ASSERT_EQ(doc.GetNodeCount(), 6);
  EXPECT_EQ(doc.RemoveElement(2), 0);  // a was first: no previous sibling
  EXPECT_EQ(Text(doc), u"<r>\r\n  <b/>  text <!--c-->\r\n  <c/>\r\n</r>\r\n");
  EXPECT_EQ(doc.GetNode(3), nullptr);  // a's child went with it
  EXPECT_EQ(doc.RemoveElement(5), 4);  // c: previous is b
  EXPECT_EQ(Text(doc), u"<r>\r\n  <b/>  text <!--c-->\r\n  </r>\r\n");
  ExpectTableMatchesText(doc);
  EXPECT_EQ(doc.RemoveElement(4), 0);
  EXPECT_EQ(Text(doc), u"<r>\r\n  <!--c-->\r\n  </r>\r\n");
  ExpectTableMatchesText(doc);
  EXPECT_EQ(doc.RemoveElement(1), 0);
  EXPECT_EQ(Text(doc), u"");
  EXPECT_EQ(doc.GetNode(0)->firstChild, 0);
  EXPECT_EQ(doc.RemoveElement(1), 0);
  // The removed records show as unsafe in the dump.
  const std::u16string dump = Str(doc.Dump());
  EXPECT_NE(dump.find(u"Index 1 UNSAFE\t-1 -1 -1 -1 -1 [!!!!] p=-1 n=0 c=0\n"), std::u16string::npos);
}

TEST_F(XmlEditTest, InsertXmlParsesInPlaceOrLeavesNoTrace) {
  XmlDocument doc(u"<r><a/><b/></r>");
  const int32_t x = doc.InsertXml(1, 2, u"<?xml version=\"1.0\"?>\r\n<x k=\"v\"><y>1</y><z/></x>\r\n");
  ASSERT_NE(x, 0) << doc.GetError().message;
  EXPECT_EQ(Text(doc), u"<r><a/>\r\n<x k=\"v\"><y>1</y><z/></x>\r\n<b/></r>");
  EXPECT_EQ(doc.GetNode(2)->nextSibling, x);
  EXPECT_EQ(doc.GetNode(x)->parent, 1);
  EXPECT_EQ(Str(doc.GetAttribute(x, u"k")), u"v");
  EXPECT_EQ(Str(doc.GetText(doc.GetNode(x)->firstChild)), u"1");
  ExpectTableMatchesText(doc);

  // Refused fragments leave the text and the table as they were; the error points into the fragment.
  const std::u16string before = Text(doc);
  const int32_t count = doc.GetNodeCount();
  struct Bad {
    const char16_t* text;
    int32_t column;
    const char* message;
  };
  const Bad bad[] = {
      {u"<a>", 1, "element not closed"},  // may not borrow the parent's end tag
      {u"<x/><y/>", 5, "text after the element"},
      {u"text<x/>", 1, "text outside the element"},
      {u"<x></y>", 4, "end tag does not match"},
      {u"", 1, "no element"},
      {u"<?xml", 1, "processing instruction not closed"},
      {u"  <?pi?> <x>", 10, "element not closed"},  // after a skipped processing instruction
  };
  for (const Bad& b : bad) {
    const std::u16string text = b.text;
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    EXPECT_EQ(doc.InsertXml(1, 0, b.text), 0);
    EXPECT_EQ(doc.GetError().column, b.column);
    EXPECT_STREQ(doc.GetError().message, b.message);
    EXPECT_EQ(Text(doc), before);
    EXPECT_EQ(doc.GetNodeCount(), count);
  }
  // The document's own text as the fragment: read before the insertion rewrites it.
  XmlDocument self(u"<s><t/></s>");
  const char16_t* own = self.GetSourceText().GetChars();  // a fresh, terminated buffer
  const int32_t copy = self.InsertXml(2, 0, own);
  ASSERT_NE(copy, 0);
  EXPECT_EQ(Text(self), u"<s><t><s><t/></s></t>\r\n</s>");
  ExpectTableMatchesText(self);

  // Cursor forms.
  ASSERT_TRUE(doc.FindElement(u"r"));
  ASSERT_TRUE(doc.AppendChildXml(u"<last/>"));
  EXPECT_EQ(Str(doc.GetName(doc.GetCurrentChild())), u"last");
  ASSERT_TRUE(doc.InsertChildXml(u"<before-last/>"));
  ASSERT_TRUE(doc.FindChild(nullptr));
  EXPECT_EQ(Str(doc.GetName(doc.GetCurrentChild())), u"last");
  ExpectTableMatchesText(doc);
}

TEST_F(XmlEditTest, CursorFormsWithoutCurrentElement) {
  XmlDocument doc;
  EXPECT_FALSE(doc.AppendChild(u"a"));
  EXPECT_FALSE(doc.InsertChild(u"a"));
  EXPECT_FALSE(doc.AppendChildXml(u"<a/>"));
  ASSERT_TRUE(doc.AddElementAfter(u"top"));  // first child of the root
  EXPECT_EQ(Text(doc), u"<top/>\r\n");
  ASSERT_TRUE(doc.AppendChild(u"b", u"2"));  // opens the self-closing parent
  ASSERT_TRUE(doc.InsertChild(u"a", u"1"));
  ASSERT_TRUE(doc.InsertChild(u"first"));  // a is the first child: goes first
  EXPECT_EQ(Text(doc), u"<top><first/>\r\n<a>1</a>\r\n<b>2</b>\r\n</top>\r\n\r\n");
  ExpectTableMatchesText(doc);
}

TEST_F(XmlEditTest, CopiesAreIndependent) {
  XmlDocument a(kConfig);
  ASSERT_TRUE(a.FindElement(u"config"));
  ASSERT_TRUE(a.FindChild(u"motd"));
  XmlDocument b(a);
  EXPECT_EQ(b.GetCurrentChild(), a.GetCurrentChild());
  EXPECT_EQ(b.GetNodeCount(), a.GetNodeCount());
  ASSERT_TRUE(b.SetText(b.GetCurrentChild(), u"changed"));
  EXPECT_EQ(Str(a.GetText(a.GetCurrentChild())), u"Fish &lt; chips > &foo; &#233;");
  EXPECT_EQ(Str(b.GetText(b.GetCurrentChild())), u"changed");
  XmlDocument c;
  c = b;
  XmlDocument& same = c;
  c = same;  // self-assignment keeps the document
  EXPECT_EQ(Text(c), Text(b));
  ASSERT_TRUE(c.RemoveCurrentChild());
  EXPECT_NE(Text(c), Text(b));
  ExpectTableMatchesText(b);
  ExpectTableMatchesText(c);
}

TEST_F(XmlEditTest, DumpLines) {
  XmlDocument doc(u"<a><bb x=\"1\"/></a>");
  EXPECT_EQ(Str(doc.Dump()),
            u"Index 1 a\t0 2 14 17 18 [valid] p=0 n=0 c=2\n"
            u"Index 2 bb\t3 13 12 13 14 [valid] p=1 n=0 c=0\n");
}

// ---------------------------------------------------------------------------------------------

class XmlRoundTripTest : public XmlTest {};

// load -> save -> load -> save gives the same bytes, with and without edits in between.
TEST_F(XmlRoundTripTest, SaveIsByteStable) {
  std::string config;
  for (const char16_t c : std::u16string(kConfig)) config.push_back(char(c));
  const std::string inputs[] = {
      config,
      "<a>\n\t<b  x = 'y' >text\xE9</b>\r<c/>  </a>  \n<!-- tail -->",
      "<?xml version=\"1.0\"?><r><![CDATA[<>&]]>&amp;</r>",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadBytes(input.data(), input.size())) << doc.GetError().message;
    Tolm::String first, second;
    ASSERT_TRUE(doc.SaveBytes(first));
    EXPECT_EQ(Bytes(first), input);

    // Edit: a new child, an attribute, a text and a removal.
    ASSERT_TRUE(doc.FindElement(nullptr));
    ASSERT_TRUE(doc.AppendChild(u"added", u"<v> & 'w'"));
    ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentChild(), u"n", u"\"q\"\u00FF"));
    ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentElement(), u"edited", 1));
    ASSERT_TRUE(doc.SaveBytes(first));

    XmlDocument again;
    ASSERT_TRUE(again.LoadBytes(first.GetChars(), first.GetLength())) << again.GetError().message;
    ASSERT_TRUE(again.SaveBytes(second));
    EXPECT_EQ(Bytes(second), Bytes(first));
    ASSERT_TRUE(again.FindElement(nullptr));
    int32_t added = 0;
    while (again.FindChild(u"added")) added = again.GetCurrentChild();
    ASSERT_NE(added, 0);
    EXPECT_EQ(Str(again.GetText(added)), u"<v> & 'w'");
    EXPECT_EQ(Str(again.GetAttribute(added, u"n")), u"\"q\"\u00FF");
    ExpectTableMatchesText(doc);
  }
}

// ---------------------------------------------------------------------------------------------

// Every element's record must lie inside the text and carry its brackets.
void ExpectSaneTable(const XmlDocument& doc) {
  const std::u16string t = Text(doc);
  const int32_t length = int32_t(t.size());
  for (int32_t i = 1; i < doc.GetNodeCount(); ++i) {
    const XmlNode* n = doc.GetNode(i);
    if (!n) continue;
    ASSERT_GE(n->tagStart, 0);
    ASSERT_LT(n->closeEnd, length);
    ASSERT_LE(n->following, length);
    EXPECT_EQ(t[n->tagStart], u'<');
    EXPECT_EQ(t[n->tagEnd], u'>');
    EXPECT_EQ(t[n->closeEnd], u'>');
    EXPECT_TRUE(n->following == length || t[n->following] == u'<');
    EXPECT_NE(doc.GetNode(n->parent), nullptr);
  }
}

class XmlMutationTest : public XmlTest {};

// Seeded byte mutations, truncations and insertions of valid documents: every load either succeeds
// with a sane table and a byte-stable save, or fails with a position inside the text.
TEST_F(XmlMutationTest, MutatedDocumentsNeverCrash) {
  std::vector<std::string> seeds;
  {
    std::string config;
    for (const char16_t c : std::u16string(kConfig)) config.push_back(char(c));
    seeds.push_back(config);
  }
  seeds.push_back("<a b=\"1\" c='2'><d>&lt;x&gt;</d><e/><!-- c --><![CDATA[<q>]]><f g=\"&#65;\">t</f></a>");
  seeds.push_back("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"v\">]><r><s><t><u>deep</u></t></s></r>");

  const char special[] = "<>/&;=\"'! ?-[]#x\r\n\tab";
  std::mt19937 random(0x5EED1234u);
  int loaded = 0, refused = 0;
  for (int iteration = 0; iteration < 2000; ++iteration) {
    std::string text = seeds[iteration % seeds.size()];
    const int edits = 1 + int(random() % 4);
    for (int k = 0; k < edits && !text.empty(); ++k) {
      const size_t at = random() % text.size();
      const char c = (random() % 3) ? special[random() % (sizeof(special) - 1)] : char(random() & 0xFF);
      switch (random() % 4) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + long(at), c); break;
        case 2: text.erase(at, 1 + random() % 3); break;
        case 3: text.resize(at); break;
      }
    }
    SCOPED_TRACE(text);
    XmlDocument doc;
    Tolm::ClearLastError();
    if (doc.LoadBytes(text.data(), text.size())) {
      ++loaded;
      ExpectSaneTable(doc);
      for (int32_t i = 1; i < doc.GetNodeCount(); ++i) {
        doc.GetName(i);
        doc.GetText(i);
        doc.GetAttribute(i, u"b");
      }
      Tolm::String out;
      ASSERT_TRUE(doc.SaveBytes(out));
      ASSERT_EQ(Bytes(out), text);
      // Edits on what was read keep the table true to the text.
      ASSERT_TRUE(doc.FindElement(nullptr));
      doc.AppendChild(u"m", u"&");
      doc.SetAttribute(doc.GetCurrentElement(), u"b", u"<");
      ExpectTableMatchesText(doc);
    } else {
      ++refused;
      const Tolm::XmlError& e = doc.GetError();
      ASSERT_TRUE(e.code == Tolm::Corrupted || e.code == Tolm::InputError) << e.code;
      EXPECT_EQ(Tolm::GetLastError(), e.code);
      EXPECT_GE(e.position, 0);
      EXPECT_LE(e.position, int32_t(text.size()));
      EXPECT_GE(e.line, 1);
      EXPECT_GE(e.column, 1);
      EXPECT_EQ(doc.GetNodeCount(), 1);
      EXPECT_EQ(doc.GetSourceText().GetLength(), 0u);
    }
    if (HasFatalFailure()) return;
  }
  // Both outcomes are exercised.
  EXPECT_GT(loaded, 100);
  EXPECT_GT(refused, 100);
}

// Seeded random edits: after each one, the table still says what the text says.
TEST_F(XmlMutationTest, RandomEditsKeepTheTableTrue) {
  std::mt19937 random(0xED17u);
  const char16_t* names[] = {u"a", u"bb", u"c-d", u"1bad", u"", u"e"};
  const char16_t* texts[] = {nullptr, u"", u"x", u"<&>'\"", u"long text with spaces"};
  const char16_t* fragments[] = {u"<f/>", u"<g a=\"1\"><h>t</h></g>", u"<bad>", u"<?xml?><i/>", u"x<j/>"};
  XmlDocument doc(u"<root/>");
  for (int step = 0; step < 600; ++step) {
    const int32_t count = doc.GetNodeCount();
    int32_t target = int32_t(random() % uint32_t(count));
    const char16_t* name = names[random() % 6];
    const char16_t* text = texts[random() % 5];
    switch (random() % 8) {
      case 0:
      case 1: {
        const XmlNode* parent = doc.GetNode(target);
        int32_t after = 0;
        if (parent && parent->firstChild && random() % 2) after = parent->firstChild;
        if (target != 0) doc.AddElement(target, after, name, text, random() % 2);
        break;
      }
      case 2:
        if (target) doc.InsertXml(target, 0, fragments[random() % 5]);
        break;
      case 3:
        doc.SetAttribute(target, name[0] ? name : u"k", text);
        break;
      case 4:
        if (random() % 3 == 0) doc.SetText(target, text);
        break;
      case 5:
        if (random() % 4 == 0 && target > 1) doc.RemoveElement(target);
        break;
      case 6:
        doc.SetAttribute(target, u"n", int32_t(random()));
        break;
      case 7: {
        Tolm::XmlIterator it = doc.Begin();
        it.FindElement(nullptr);
        while (it.IntoElement() && random() % 4) {
        }
        doc.AddElement(it.element, 0, u"deep", nullptr, false);
        break;
      }
    }
    ExpectTableMatchesText(doc);
    ExpectSaneTable(doc);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "step " << step;
      return;
    }
  }
  EXPECT_GT(doc.GetNodeCount(), 50);
}

}  // namespace XmlTestFile
