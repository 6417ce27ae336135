#pragma once
// Diagnostic text without buffer management: formatting into a per-thread ring of buffers,
// hexadecimal and identifier helpers, path splitting, and the per-thread object description that
// error messages name the object being read with.
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/system/Time.h"
#include "system/arrays/EngineArray.h"

struct ClassDescriptor;

// Formats (the runtime's printf engine; a null %s prints "(null)") into the calling thread's next
// ring buffer, at most kTempStringSize - 1 characters, and returns it. A returned text stays valid
// until the same thread has taken kTempStringCount further buffers.
const char* FormatTempString(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace Diagnostics {

constexpr uint32_t kTempStringCount = 16;
constexpr uint32_t kTempStringSize = 2048;
constexpr uint32_t kDescriptionSize = 256;  // the size of the per-thread block's description
constexpr uint32_t kHexTextSize = 11;  // "0x", eight digits, terminator

// The thread's next ring buffer, unformatted (kTempStringSize bytes).
char* NextTempBuffer();
constexpr uint32_t GetTempBufferSize() { return kTempStringSize; }

// "0x" and eight upper-case hexadecimal digits.
void HexText(uint32_t value, char (&out)[kHexTextSize]);
// Skips the two-character prefix and reads hexadecimal digits; other characters count as 0.
// A text shorter than the prefix (or null) gives 0.
uint32_t ParseHex(const char* text);

// The thread's description buffer filled: a copy of text when given; else with a descriptor its
// class name, "_" and the object id in hexadecimal; else "Class <class id>, <object id>".
const char* DescribeObject(const char* text, const ClassDescriptor* descriptor, uint32_t classId, uint32_t objectId);
// The thread's description buffer as last filled ("" before the first description).
const char* GetDescription();
// Serializer error form: "<name> (<class name>, 0x<id>)", "Unnamed" without a name and the class
// id in hexadecimal for an unregistered class; written to out (size bytes).
void DescribeNamedObject(const char* objectName, const ClassDescriptor* descriptor, uint32_t classId,
                         uint32_t objectId, char* out, uint32_t size);

bool IsIdentifierChar(char c);
bool IsDigit(char c);
// True when every character is a digit (true for an empty text).
bool IsAllDigits(const char* text);
// Past blanks and tabs.
const char* SkipBlanks(const char* text);
// Identifier characters of source up to size - 1, terminated.
void CopyIdentifier(char* destination, size_t size, const char* source);
// text without suffix when it ends with it, else text; cut to size - 1 characters, terminated.
void RemoveSuffix(const char* text, const char* suffix, char* destination, size_t size);
// The last separator ('/' or '\\') and the last '.' after it (null when absent).
void SplitPath(const char* path, const char** lastDot, const char** lastSeparator);
// path up to its extension dot, at most 255 characters, terminated (destination of 256 bytes).
void PathWithoutExtension(const char* path, char (&destination)[256]);

// A path and the file name split off it.
struct DirectoryRecord {
  char path[256];
  char fileName[128];
};
// Cuts record.path at its last '/' and copies what was behind it (at most 127 characters) into
// record.fileName. A path without '/' is all file name (the path becomes empty); an empty path
// leaves both empty.
void SplitDirectoryRecord(DirectoryRecord& record);

// Copies of texts kept in blocks of at least kStringPoolBlockSize bytes (a longer text gets a
// block of its own size plus kStringPoolBlockSize). Copies live until the pool goes.
class StringPool {
 public:
  static constexpr uint32_t kStringPoolBlockSize = 4096;
  struct Block {
    char* start;
    uint32_t capacity;
    uint32_t used;
  };
  StringPool() = default;
  ~StringPool();
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;
  // The copy (with its terminator) in the first block with room, else in a new block; null
  // without memory or for a null text.
  const char* Append(const char* text);
  const EngineArray<Block>& GetBlocks() const { return m_blocks; }

 private:
  EngineArray<Block> m_blocks;
};

// The build-information text: key:value; pairs (ChangeList, Version, Machine, User, Branch,
// Time, SDK, Exec) ending in a line feed. The values come from the build (GLS_BUILD_* macros)
// and read N/A when the build gave none.
const char* GetBuildInformation();
uint32_t GetBuildInformationLength();
// The value of key, up to the next ';', cut to size - 1 characters; false (destination empty)
// when the key or its ';' is missing.
bool GetBuildInformationField(const char* key, char* destination, size_t size);
// The CRC-32 of the build-information text (saved objects carry it as their build stamp).
uint32_t GetBuildStamp();

// Seconds since 1 January 1970, also stored through out when given.
uint64_t GetSecondsSince1970(uint64_t* out = nullptr);
// "hh:mm:ss" and "mm/dd/yy" of the local time (or of the given time); empty when size < 9.
void TimeText(char* destination, size_t size);
void DateText(char* destination, size_t size);
void TimeText(const Tolm::LocalTime& time, char* destination, size_t size);
void DateText(const Tolm::LocalTime& time, char* destination, size_t size);

}  // namespace Diagnostics
