// Parse throughput of the runtime's XML document against expat on one generated 1 MiB document
// (records with attributes, texts with entity references, comments, four levels deep).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/tolm/text/String.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/text/Xml.h"

#ifdef GLS_HAVE_EXPAT
#include <expat.h>
#endif

namespace {

struct Runtime {
  Runtime() { Tolm::StartUp(); }
  ~Runtime() { Tolm::Shutdown(); }
};

const std::string& Document() {
  static const std::string text = [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<!-- generated catalogue -->\r\n<catalogue>\r\n";
    char line[512];
    uint32_t seed = 12345;
    for (int i = 0; s.size() < (1u << 20) - 600; ++i) {
      seed = seed * 1103515245u + 12345u;
      std::snprintf(line, sizeof line,
                    "  <record id=\"%d\" kind=\"%s\" score=\"%u\">\r\n"
                    "    <name>Item %d &amp; co</name>\r\n"
                    "    <tags><tag>a%u</tag><tag>b%u</tag><tag lang=\"en\"/></tags>\r\n"
                    "    <note>Less &lt; more &gt; none; price %u.%02u</note>\r\n"
                    "  </record>\r\n",
                    i, (seed >> 8) % 2 ? "board" : "rider", seed >> 16, i, seed % 97, seed % 89, seed % 1000,
                    seed % 100);
      s += line;
      if (i % 64 == 0) s += "  <!-- block -->\r\n";
    }
    s += "</catalogue>\r\n";
    return s;
  }();
  return text;
}

const std::u16string& WideDocument() {
  static const std::u16string text = [] {
    std::u16string w;
    for (unsigned char c : Document()) w.push_back(c);
    return w;
  }();
  return text;
}

// From bytes: the Latin-1 widening into the document's text and the parse; the document is reused,
// so its text buffer and element table are too.
void BM_XmlParse_Tolm_Bytes(benchmark::State& state) {
  Runtime runtime;
  const std::string& text = Document();
  Tolm::XmlDocument doc;
  for (auto _ : state) {
    if (!doc.LoadBytes(text.data(), text.size())) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc.GetNodeCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["elements"] = double(doc.GetNodeCount() - 1);
}

// A new document per load: fresh memory for the 16-bit text and the element table every time.
void BM_XmlParse_Tolm_Bytes_NewDocument(benchmark::State& state) {
  Runtime runtime;
  const std::string& text = Document();
  for (auto _ : state) {
    Tolm::XmlDocument doc;
    if (!doc.LoadBytes(text.data(), text.size())) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc.GetNodeCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// From 16-bit text: the copy into the document and the parse.
void BM_XmlParse_Tolm_Text(benchmark::State& state) {
  Runtime runtime;
  const std::u16string& text = WideDocument();
  Tolm::XmlDocument doc;
  for (auto _ : state) {
    if (!doc.Load(text.data(), uint32_t(text.size()))) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc.GetNodeCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Load and read every record's attribute and text back: what a caller of the document pays.
void BM_XmlParseAndRead_Tolm(benchmark::State& state) {
  Runtime runtime;
  const std::string& text = Document();
  Tolm::XmlDocument doc;
  for (auto _ : state) {
    doc.LoadBytes(text.data(), text.size());
    uint64_t sum = 0;
    Tolm::XmlIterator it = doc.Begin();
    it.FindElement(u"catalogue");
    while (it.FindChild(u"record")) {
      sum += doc.GetAttribute(it.child, u"score").GetLength();
      Tolm::XmlIterator record{&doc, it.child, 0};
      if (record.FindChild(u"note")) sum += doc.GetText(record.child).GetLength();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

#ifdef GLS_HAVE_EXPAT
struct ExpatCounts {
  uint64_t elements = 0;
  uint64_t characters = 0;
};

void XMLCALL OnStart(void* data, const XML_Char*, const XML_Char** attributes) {
  auto* counts = static_cast<ExpatCounts*>(data);
  ++counts->elements;
  for (; *attributes; attributes += 2) counts->characters += 1;
}
void XMLCALL OnEnd(void*, const XML_Char*) {}
void XMLCALL OnText(void* data, const XML_Char*, int length) {
  static_cast<ExpatCounts*>(data)->characters += uint64_t(length);
}

// Expat with element and text handlers, a parser made per document as a load does.
void BM_XmlParse_Expat(benchmark::State& state) {
  const std::string& text = Document();
  ExpatCounts counts;
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    if (XML_Parse(parser, text.data(), int(text.size()), 1) != XML_STATUS_OK) state.SkipWithError("expat failed");
    XML_ParserFree(parser);
  }
  benchmark::DoNotOptimize(counts.elements);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Expat with no handlers: its tokenizer alone.
void BM_XmlParse_Expat_NoHandlers(benchmark::State& state) {
  const std::string& text = Document();
  XML_Parser parser = XML_ParserCreate(nullptr);
  for (auto _ : state) {
    if (XML_Parse(parser, text.data(), int(text.size()), 1) != XML_STATUS_OK) state.SkipWithError("expat failed");
    XML_ParserReset(parser, nullptr);
  }
  XML_ParserFree(parser);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
#endif

}  // namespace

BENCHMARK(BM_XmlParse_Tolm_Bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlParse_Tolm_Bytes_NewDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlParse_Tolm_Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlParseAndRead_Tolm)->Unit(benchmark::kMillisecond);
#ifdef GLS_HAVE_EXPAT
BENCHMARK(BM_XmlParse_Expat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlParse_Expat_NoHandlers)->Unit(benchmark::kMillisecond);
#endif
