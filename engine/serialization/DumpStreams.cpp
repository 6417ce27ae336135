#include "engine/serialization/DumpStreams.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/managed/TypeDescriptor.h"
#include "engine/memory/FreeMemory.h"
#include "runtime/tolm/base/Hash.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/FileDevice.h"
#include "runtime/tolm/files/Path.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

Tolm::Allocator* DumpStreamsHeapFor(size_t bytes) { return FreeMemory::SelectAllocator(bytes, -1, FreeMemory::DefaultHeap); }

uint32_t High(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t Low(uint64_t v) { return static_cast<uint32_t>(v); }

uint32_t FloatBits(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  return bits;
}

char* DumpStreamsCopyText(const char* text, const char* suffix) {
  const size_t a = strlen(text), b = strlen(suffix);
  char* copy = static_cast<char*>(Tolm::MemAlloc(a + b + 1, DumpStreamsHeapFor(a + b + 1)));
  if (!copy) return nullptr;
  memcpy(copy, text, a);
  memcpy(copy + a, suffix, b + 1);
  return copy;
}

const char* StreamName(const OpenRequest* request) {
  if (!request) return "";
  if (request->name) return request->name;
  return request->path ? request->path : "";
}

// A 64-bit string id names a type descriptor; the serializer passes no text with it.
const char* TypeText(uint64_t id, char (&buffer)[TypeDescriptor::kNameSize]) {
  const char* name = TypeDescriptor::GetTypeName(id, buffer);
  return name ? name : "";
}

}  // namespace

// ---- outputs ----

DumpOutput::~DumpOutput() = default;

StringDumpOutput::~StringDumpOutput() { Tolm::MemFree(m_text); }

bool StringDumpOutput::Write(const char* text, size_t length) {
  if (m_closed) return false;
  if (length == 0) return true;
  if (m_length + length + 1 > m_capacity) {
    size_t wanted = m_capacity ? m_capacity * 2 : 4096;
    while (wanted < m_length + length + 1) wanted *= 2;
    char* grown = static_cast<char*>(Tolm::MemRealloc(m_text, wanted));
    if (!grown) return false;
    m_text = grown;
    m_capacity = wanted;
  }
  memcpy(m_text + m_length, text, length);
  m_length += length;
  m_text[m_length] = 0;
  return true;
}

FileDumpOutput* FileDumpOutput::Create(const char* path) {
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  if (!path || !*path || !fs) return nullptr;
  FileDumpOutput* output = Tolm::New<FileDumpOutput>(DumpStreamsHeapFor(sizeof(FileDumpOutput)));
  if (!output) return nullptr;
  output->m_path = DumpStreamsCopyText(path, "");
  output->m_partPath = DumpStreamsCopyText(path, ".part");
  if (output->m_path && output->m_partPath)
    output->m_file = fs->Open(output->m_partPath, Tolm::OpenMode::Write | Tolm::OpenMode::Create | Tolm::OpenMode::Binary);
  if (!output->m_file) {
    Tolm::Delete(output);
    return nullptr;
  }
  return output;
}

FileDumpOutput::~FileDumpOutput() {
  if (!m_complete) Discard();
  Tolm::MemFree(m_path);
  Tolm::MemFree(m_partPath);
}

bool FileDumpOutput::Write(const char* text, size_t length) {
  if (!m_file || m_failed) return false;
  while (length > 0) {
    const uint32_t piece = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
    uint32_t written = 0;
    if (!Tolm::WriteTo(static_cast<Tolm::File*>(m_file), text, piece, &written) || written != piece) {
      m_failed = true;
      return false;
    }
    text += piece;
    length -= piece;
  }
  return true;
}

void FileDumpOutput::Close() {
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  if (!m_file || !fs) return;
  fs->Close(static_cast<Tolm::File*>(m_file));
  m_file = nullptr;
  if (m_failed) {
    Discard();
    return;
  }
  Tolm::Path part(m_partPath), target(m_path);
  if (fs->Move(part, target))
    m_complete = true;
  else
    Discard();
}

void FileDumpOutput::Discard() {
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  if (!fs) return;
  if (m_file) fs->Close(static_cast<Tolm::File*>(m_file));
  m_file = nullptr;
  if (m_partPath) {
    Tolm::Path part(m_partPath);
    if (fs->Exists(part)) fs->Delete(part);
  }
}

// ---- shared ----

DumpStreamBase::DumpStreamBase(DumpOutput* output, bool suppressBytes)
    : m_output(output), m_suppressBytes(suppressBytes) {
  reading = output && output->IsReading() ? 1 : 0;
  if (!output) m_failed = true;
}

DumpStreamBase::~DumpStreamBase() {
  Tolm::Delete(m_output);
  Tolm::MemFree(m_stack);
}

bool DumpStreamBase::Text(const char* text, size_t length) {
  if (m_failed || m_finished) return false;
  if (!m_output->Write(text, length)) m_failed = true;
  return !m_failed;
}

bool DumpStreamBase::Text(const char* text) { return Text(text, strlen(text)); }

bool DumpStreamBase::Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (n < 0) return false;
  if (static_cast<size_t>(n) < sizeof(buffer)) return Text(buffer, static_cast<size_t>(n));
  // Longer than the local buffer (only very long numbers do this): format into the heap.
  const size_t size = static_cast<size_t>(n) + 1;
  char* big = static_cast<char*>(Tolm::MemAlloc(size, DumpStreamsHeapFor(size)));
  if (!big) {
    m_failed = true;
    return false;
  }
  va_start(args, format);
  vsnprintf(big, size, format, args);
  va_end(args);
  const bool ok = Text(big, static_cast<size_t>(n));
  Tolm::MemFree(big);
  return ok;
}

void DumpStreamBase::Tabs(uint32_t count) {
  static const char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  while (count > 0) {
    const uint32_t n = count < 16 ? count : 16;
    Text(kTabs, n);
    count -= n;
  }
}

bool DumpStreamBase::Push(const char* name) {
  if (m_depth == m_capacity) {
    const uint32_t wanted = m_capacity ? m_capacity * 2 : 16;
    Element* grown = static_cast<Element*>(Tolm::MemRealloc(m_stack, wanted * sizeof(Element)));
    if (!grown) {
      m_failed = true;
      return false;
    }
    m_stack = grown;
    m_capacity = wanted;
  }
  if (m_depth > 0) ++m_stack[m_depth - 1].children;
  m_stack[m_depth++] = Element{name ? name : "", 0};
  return true;
}

void DumpStreamBase::Pop() {
  if (m_depth > 0) --m_depth;
}

void DumpStreamBase::Bytes(const uint8_t* data, uint64_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  char pair[3] = {0, 0, ' '};
  for (uint64_t i = 1; i <= n && !m_failed; ++i) {
    pair[0] = kHex[data[i - 1] >> 4];
    pair[1] = kHex[data[i - 1] & 15];
    Text(pair, 3);
    if (i % 32 == 0) {
      Text("\n");
      Tabs(m_depth);
    }
  }
}

uint64_t DumpStreamBase::PodSize(uint32_t elementSize, uint32_t elementCount, uint32_t arrayCount) {
  // At most 2^96: saturate rather than wrap.
  const unsigned __int128 n = static_cast<unsigned __int128>(elementSize) * elementCount * arrayCount;
  return n > ~uint64_t{0} ? ~uint64_t{0} : static_cast<uint64_t>(n);
}

uint32_t DumpStreamBase::PodChecksum(const void* data, uint64_t n) {
  if (!data) return 0;
  return Tolm::Crc32(data, static_cast<size_t>(n));
}

void DumpStreamBase::Finish(const char* closing) {
  if (m_finished || !m_output) return;
  Text(closing);
  m_output->Flush();
  m_output->Close();
  m_finished = true;
}

// ---- text dump ----

TextDumpStream* TextDumpStream::Create(DumpOutput* output, bool suppressBytes) {
  TextDumpStream* stream = Tolm::New<TextDumpStream>(DumpStreamsHeapFor(sizeof(TextDumpStream)), output, suppressBytes);
  if (!stream) Tolm::Delete(output);
  return stream;
}

bool TextDumpStream::Begin(const char* format, const char* name) {
  Text("\n");
  Tabs(m_depth);
  Format(format, name ? name : "");
  return Push(name);
}

bool TextDumpStream::End(const char* format) {
  Element* top = Top();
  if (!top) return true;  // unbalanced: nothing open
  if (top->children != 0) {
    Text("\n");
    Tabs(m_depth - 1);
    Format(format, top->name);
  }
  Pop();
  return true;
}

bool TextDumpStream::SeekToMark(uint32_t index) { return Format("GotoMark: 0x%08X\n", index); }

bool TextDumpStream::Open(const OpenRequest* request, uint32_t flag) {
  Text("Switching to stream ");
  Text(StreamName(request));
  Format(", 0x%x", flag);
  return true;
}

void TextDumpStream::Close() { Finish("\nDone\n"); }

bool TextDumpStream::SerializeMark(uint32_t& index) { return Format("Serializing mark 0x%08X", index); }

bool TextDumpStream::PlainOldData(void* data, uint32_t elementSize, uint32_t elementCount, uint32_t arrayCount) {
  const uint64_t n = PodSize(elementSize, elementCount, arrayCount);
  Format("PlainOldData: elementSize %i, elementCount %i, arrayCount %i, CRC32: 0x%x\n", static_cast<int>(elementSize),
         static_cast<int>(elementCount), static_cast<int>(arrayCount), PodChecksum(data, n));
  Tabs(m_depth);
  if (!m_suppressBytes && data && n > 0) Bytes(static_cast<const uint8_t*>(data), n);
  return Text("\n");
}

bool TextDumpStream::Quoted(const char* label, const char* text) {
  Text(label);
  Text(": \"");
  Text(text ? text : "");
  return Text("\" ");
}

bool TextDumpStream::SimpleString(::WideSimpleString& value) {
  Text("SimpleString: \"");
  // Latin-1 characters as they are, the others as \uXXXX.
  for (const char16_t* p = value.text; p && *p; ++p) {
    if (*p <= 0xFF) {
      const char c = static_cast<char>(*p);
      Text(&c, 1);
    } else {
      Format("\\u%04X", static_cast<unsigned>(*p));
    }
  }
  return Text("\" ");
}

bool TextDumpStream::SimpleString(::SimpleString& value) { return Quoted("SimpleString", value.text); }

bool TextDumpStream::zovStringID64(uint64_t& id) {
  char name[TypeDescriptor::kNameSize];
  Text("zovStringID64: \"");
  Text(TypeText(id, name));
  return Format(":0x%08X%08X\" ", High(id), Low(id));
}

bool TextDumpStream::zovStringID32(uint32_t& id) { return Format("zovStringID32: \":0x%08X\" ", id); }

bool TextDumpStream::zovString(char*& text) { return Quoted("zovString", text); }

bool TextDumpStream::zovBool(bool& value) {
  // Any non-zero byte is true, whatever the bool's bits hold.
  uint8_t byte;
  memcpy(&byte, &value, 1);
  return Text(byte ? "zovBool: true " : "zovBool: false ");
}

bool TextDumpStream::zovQuaternion(float* q) {
  return Format("zovQuaternion: %f %f %f %f ", double(q[0]), double(q[1]), double(q[2]), double(q[3]));
}

bool TextDumpStream::zovMatrix44(float* m) {
  Text("zovMatrix44: ");
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) Format("%f ", double(m[r * 4 + c]));
  return !m_failed;
}

bool TextDumpStream::zovMatrix33(float* m) {
  Text("zovMatrix33: ");
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) Format("%f ", double(m[r * 3 + c]));
  return !m_failed;
}

bool TextDumpStream::zovVector4(float* v) {
  return Format("zovVector4: %f %f %f %f ", double(v[0]), double(v[1]), double(v[2]), double(v[3]));
}

bool TextDumpStream::zovVector3(float* v) { return Format("zovVector3: %f %f %f", double(v[0]), double(v[1]), double(v[2])); }

bool TextDumpStream::zovVector2(float* v) { return Format("zovVector2: %f %f ", double(v[0]), double(v[1])); }

bool TextDumpStream::zovFloat(float& value) { return Format("zovFloat: %f (0x%08X) ", double(value), FloatBits(value)); }

bool TextDumpStream::zovS64(int64_t& value) {
  const uint64_t v = static_cast<uint64_t>(value);
  return Format("zovS64: 0x%08X%08X", High(v), Low(v));
}

bool TextDumpStream::zovU64(uint64_t& value) { return Format("zovU64: 0x%08X%08X", High(value), Low(value)); }
bool TextDumpStream::zovS32(int32_t& value) { return Format("zovS32: %i ", value); }
bool TextDumpStream::zovU32(uint32_t& value) { return Format("zovU32: %u(0x%08X) ", value, value); }
bool TextDumpStream::zovS16(int16_t& value) { return Format("zovS16: %i ", int(value)); }
bool TextDumpStream::zovU16(uint16_t& value) { return Format("zovU16: %u ", unsigned(value)); }
bool TextDumpStream::zovChar(char& value) { return Format("zovS8: %i ", int(static_cast<signed char>(value))); }
bool TextDumpStream::zovS8(int8_t& value) { return Format("zovS8: %i ", int(value)); }
bool TextDumpStream::zovU8(uint8_t& value) { return Format("zovU8: %u ", unsigned(value)); }
bool TextDumpStream::ObjectID(uint32_t& id) { return Format("ObjectID: 0x%X ", id); }

// ---- XML dump ----

XmlDumpStream* XmlDumpStream::Create(DumpOutput* output, bool suppressBytes, bool numberedAttributes) {
  XmlDumpStream* stream =
      Tolm::New<XmlDumpStream>(DumpStreamsHeapFor(sizeof(XmlDumpStream)), output, suppressBytes, numberedAttributes);
  if (!stream) Tolm::Delete(output);
  return stream;
}

XmlDumpStream::XmlDumpStream(DumpOutput* output, bool suppressBytes, bool numberedAttributes)
    : DumpStreamBase(output, suppressBytes), m_numbered(numberedAttributes) {
  Text("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Root>\n");
}

XmlDumpStream::~XmlDumpStream() { Tolm::MemFree(m_names); }

void XmlDumpStream::MakeTagName(const char* name, char (&out)[kMaxTagName + 2]) {
  uint32_t n = 0;
  for (uint32_t i = 0; name && name[i] && i < kMaxTagName; ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) continue;
    // An XML name cannot start with a digit.
    if (n == 0 && digit) out[n++] = '_';
    out[n++] = c;
  }
  if (n == 0) {
    memcpy(out, "Element", 8);
    return;
  }
  out[n] = 0;
}

void XmlDumpStream::CloseStartTag() {
  if (StartTagOpen()) Text(">");
}

bool XmlDumpStream::Begin(const char* name) {
  CloseStartTag();
  m_attributeCounter = 0;
  m_namesLength = 0;
  Text("\n");
  Tabs(m_depth);
  Text("<");
  char tag[kMaxTagName + 2];
  MakeTagName(name, tag);
  Text(tag);
  return Push(name);
}

bool XmlDumpStream::End() {
  Element* top = Top();
  if (!top) return true;  // unbalanced: nothing open
  if (top->children != 0) {
    char tag[kMaxTagName + 2];
    MakeTagName(top->name, tag);
    Text("\n");
    Tabs(m_depth - 1);
    Text("</");
    Text(tag);
    Text(">");
  } else {
    Text("/>");
  }
  Pop();
  m_namesLength = 0;
  return true;
}

bool XmlDumpStream::NameUsed(const char* name) const {
  for (size_t at = 0; at < m_namesLength; at += strlen(m_names + at) + 1)
    if (strcmp(m_names + at, name) == 0) return true;
  return false;
}

void XmlDumpStream::RememberName(const char* name) {
  const size_t n = strlen(name) + 1;
  if (m_namesLength + n > m_namesCapacity) {
    const size_t wanted = (m_namesLength + n) * 2 + 64;
    char* grown = static_cast<char*>(Tolm::MemRealloc(m_names, wanted));
    if (!grown) return;  // BeginAttribute numbers a name it could not remember
    m_names = grown;
    m_namesCapacity = wanted;
  }
  memcpy(m_names + m_namesLength, name, n);
  m_namesLength += n;
}

void XmlDumpStream::BeginAttribute(const char* name, bool numbered) {
  if (!StartTagOpen()) {
    // No start tag to carry it: an empty child element of its own.
    CloseStartTag();
    if (m_depth > 0) ++m_stack[m_depth - 1].children;
    Text("\n");
    Tabs(m_depth);
    Text("<Value");
    m_inValue = true;
    m_namesLength = 0;
  }
  char full[96];
  const bool prefix = (m_numbered && numbered) || NameUsed(name);
  if (prefix)
    snprintf(full, sizeof(full), "attr%u_%s", m_attributeCounter++, name);
  else
    snprintf(full, sizeof(full), "%s", name);
  // A prefixed name can only repeat if memory ran out while remembering names; count on.
  while (NameUsed(full)) snprintf(full, sizeof(full), "attr%u_%s", m_attributeCounter++, name);
  const size_t before = m_namesLength;
  RememberName(full);
  if (m_namesLength == before && !prefix) {
    // Could not remember the name, so a later one could not be checked against it: number it.
    snprintf(full, sizeof(full), "attr%u_%s", m_attributeCounter++, name);
  }
  Text(" ");
  Text(full);
  Text("=\"");
}

void XmlDumpStream::EndAttribute() {
  Text("\"");
  if (m_inValue) {
    Text("/>");
    m_inValue = false;
    m_namesLength = 0;
  }
}

void XmlDumpStream::Attribute(const char* name, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  BeginAttribute(name, !m_plainNames);
  // Numbers and hexadecimal only: no value formatted here needs escaping or can be cut.
  if (n > 0) Text(buffer, static_cast<size_t>(n) < sizeof(buffer) ? static_cast<size_t>(n) : sizeof(buffer) - 1);
  EndAttribute();
}

void XmlDumpStream::Escaped(const char* text) {
  if (!text) return;
  const char* run = text;
  for (const char* p = text;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const char* with = nullptr;
    char reference[8];
    switch (c) {
      case '&': with = "&amp;"; break;
      case '<': with = "&lt;"; break;
      case '>': with = "&gt;"; break;
      case '"': with = "&quot;"; break;
      case '\t': case '\n': case '\r':
        // Kept through attribute-value normalisation.
        snprintf(reference, sizeof(reference), "&#%u;", unsigned(c));
        with = reference;
        break;
      default:
        // Other control characters cannot appear in XML 1.0 at all, not even as references.
        if (c != 0 && c < 0x20) with = "?";
        break;
    }
    if (c == 0 || with) {
      if (p > run) Text(run, static_cast<size_t>(p - run));
      if (c == 0) return;
      Text(with);
      run = p + 1;
    }
  }
}

void XmlDumpStream::Escaped(const char16_t* text) {
  for (const char16_t* p = text; p && *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
      c = '?';  // not a character XML can hold
    }
    if (c > 0xFF) {
      Format("&#x%X;", c);
    } else {
      const char one[2] = {static_cast<char>(c), 0};
      Escaped(one);
    }
  }
}

void XmlDumpStream::Markup(const char* text) {
  CloseStartTag();
  if (m_depth > 0) ++m_stack[m_depth - 1].children;
  Text("\n");
  Tabs(m_depth);
  Text(text);
}

bool XmlDumpStream::SeekToMark(uint32_t index) {
  char text[40];
  snprintf(text, sizeof(text), "<Goto Mark=\"0x%08X\"/>", index);
  Markup(text);
  return true;
}

bool XmlDumpStream::Open(const OpenRequest* request, uint32_t flag) {
  CloseStartTag();
  if (m_depth > 0) ++m_stack[m_depth - 1].children;
  Text("\n");
  Tabs(m_depth);
  Text("<Switching stream=\"");
  Escaped(StreamName(request));
  Format("\" id=\"0x%x\" />", flag);
  return true;
}

void XmlDumpStream::Close() {
  if (m_finished) return;
  while (m_depth > 0) End();
  Finish("\n</Root>\n");
}

bool XmlDumpStream::SerializeMark(uint32_t& index) {
  Attribute("Mark", "0x%08X", index);
  return true;
}

bool XmlDumpStream::PlainOldData(void* data, uint32_t elementSize, uint32_t elementCount, uint32_t arrayCount) {
  const uint64_t n = PodSize(elementSize, elementCount, arrayCount);
  const bool own = !StartTagOpen();
  if (own) {
    // The block gets an element of its own when no start tag is open to carry its attributes.
    CloseStartTag();
    if (m_depth > 0) ++m_stack[m_depth - 1].children;
    Text("\n");
    Tabs(m_depth);
    Text("<PlainOldData");
    Push("PlainOldData");
    m_attributeCounter = 0;
    m_namesLength = 0;
  }
  // The block's own attributes take no number unless their names would repeat.
  m_plainNames = true;
  Attribute("elementSize", "%i", static_cast<int>(elementSize));
  Attribute("elementCount", "%i", static_cast<int>(elementCount));
  Attribute("arrayCount", "%i", static_cast<int>(arrayCount));
  Attribute("CRC32", "0x%x", PodChecksum(data, n));
  m_plainNames = false;
  if (!m_suppressBytes) {
    Text(">\n");
    Tabs(m_depth);
    if (data && n > 0) Bytes(static_cast<const uint8_t*>(data), n);
    Text("\n");
    Tabs(m_depth);
    ++m_stack[m_depth - 1].children;
  }
  if (own) End();
  return !m_failed;
}

bool XmlDumpStream::SimpleString(::WideSimpleString& value) {
  BeginAttribute("SimpleString");
  Escaped(value.text);
  EndAttribute();
  return !m_failed;
}

bool XmlDumpStream::SimpleString(::SimpleString& value) {
  BeginAttribute("SimpleString");
  Escaped(value.text);
  EndAttribute();
  return !m_failed;
}

bool XmlDumpStream::zovStringID64(uint64_t& id) {
  char name[TypeDescriptor::kNameSize];
  BeginAttribute("zovStringID64");
  Escaped(TypeText(id, name));
  Format(":0x%08X%08X", High(id), Low(id));
  EndAttribute();
  return !m_failed;
}

bool XmlDumpStream::zovStringID32(uint32_t& id) {
  Attribute("zovStringID32", ":0x%08X", id);
  return !m_failed;
}

bool XmlDumpStream::zovString(char*& text) {
  BeginAttribute("zovString");
  Escaped(text);
  EndAttribute();
  return !m_failed;
}

bool XmlDumpStream::zovBool(bool& value) {
  uint8_t byte;
  memcpy(&byte, &value, 1);
  Attribute("zovBool", "%s", byte ? "true" : "false");
  return !m_failed;
}

bool XmlDumpStream::zovQuaternion(float* q) {
  Attribute("zovQuaternion", "%f %f %f %f", double(q[0]), double(q[1]), double(q[2]), double(q[3]));
  return !m_failed;
}

bool XmlDumpStream::zovMatrix44(float* m) {
  BeginAttribute("zovMatrix44");
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) Format("%f ", double(m[r * 4 + c]));
  EndAttribute();
  return !m_failed;
}

bool XmlDumpStream::zovMatrix33(float* m) {
  BeginAttribute("zovMatrix33");
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) Format("%f ", double(m[r * 3 + c]));
  EndAttribute();
  return !m_failed;
}

bool XmlDumpStream::zovVector4(float* v) {
  Attribute("zovVector4", "%f %f %f %f", double(v[0]), double(v[1]), double(v[2]), double(v[3]));
  return !m_failed;
}

bool XmlDumpStream::zovVector3(float* v) {
  Attribute("zovVector3", "%f %f %f", double(v[0]), double(v[1]), double(v[2]));
  return !m_failed;
}

bool XmlDumpStream::zovVector2(float* v) {
  Attribute("zovVector2", "%f %f", double(v[0]), double(v[1]));
  return !m_failed;
}

bool XmlDumpStream::zovFloat(float& value) {
  Attribute("zovFloat", "%f (0x%08X)", double(value), FloatBits(value));
  return !m_failed;
}

bool XmlDumpStream::zovS64(int64_t& value) {
  const uint64_t v = static_cast<uint64_t>(value);
  Attribute("zovS64", "0x%08X%08X", High(v), Low(v));
  return !m_failed;
}

bool XmlDumpStream::zovU64(uint64_t& value) {
  Attribute("zovU64", "0x%08X%08X", High(value), Low(value));
  return !m_failed;
}

bool XmlDumpStream::zovS32(int32_t& value) {
  Attribute("zovS32", " %i", value);
  return !m_failed;
}

bool XmlDumpStream::zovU32(uint32_t& value) {
  Attribute("zovU32", "%u(0x%08X)", value, value);
  return !m_failed;
}

bool XmlDumpStream::zovS16(int16_t& value) {
  Attribute("zovS16", "%i", int(value));
  return !m_failed;
}

bool XmlDumpStream::zovU16(uint16_t& value) {
  Attribute("zovU16", "%u", unsigned(value));
  return !m_failed;
}

bool XmlDumpStream::zovChar(char& value) {
  Attribute("zovS8", "%i", int(static_cast<signed char>(value)));
  return !m_failed;
}

bool XmlDumpStream::zovS8(int8_t& value) {
  Attribute("zovS8", "%i", int(value));
  return !m_failed;
}

bool XmlDumpStream::zovU8(uint8_t& value) {
  Attribute("zovU8", "%u", unsigned(value));
  return !m_failed;
}

bool XmlDumpStream::ObjectID(uint32_t& id) {
  Attribute("ObjectID", "0x%X", id);
  return !m_failed;
}
