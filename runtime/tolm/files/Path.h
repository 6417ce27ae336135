#pragma once
// Path objects and the text arithmetic on paths. '\\' and '/' are both separators; ':' ends a
// device or alias name ("game:data/x"). A path object keeps the device its text resolved to
// and the device-form text, valid until the device manager's registrations change.
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/text/String.h"

namespace Tolm {

class Device;

// Copies at most min(count, size - 1) characters (fewer when the source ends first) and always
// terminates; returns the characters copied. Nothing is written when size is 0; null reads as "".
size_t CopyBounded(char* dst, const char* src, size_t count, size_t size);

inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Index helpers on plain texts (null reads as ""). Each returns an offset into the text.
// Length of the device name: the characters before the first ':', or -1 when there is none.
int32_t PathDeviceNameLength(const char* text);
// Offset of the last separator, -1 when there is none.
int32_t PathLastSeparator(const char* text);

// Walks the components of a text, skipping empty ones: returns false at the end, else the
// component's start and length, and moves the cursor past it.
bool NextPathComponent(const char** cursor, const char** start, uint32_t* length);

// The manager's change counter never reaches this value (it has 31 bits).
constexpr uint32_t kPathUnresolved = 0x80000000u;

// The resolution state of a path object. Copies and assignments take the four words only.
class PathBase {
 public:
  PathBase() = default;
  PathBase(const PathBase&) = default;
  PathBase& operator=(const PathBase& other) {
    m_counter = other.m_counter;
    m_device = other.m_device;
    m_prefixLength = other.m_prefixLength;
    m_relative = other.m_relative;
    return *this;
  }
  virtual ~PathBase() = default;

  // A new object from the main heap with the same state and shared texts; null on exhaustion.
  virtual PathBase* Clone() const = 0;
  // Destroys the object and gives it back to the main heap (objects made by Clone).
  virtual void Destroy() = 0;
  // Copies the path text, bounded by the size; returns the characters copied.
  virtual uint32_t CopyText(char* buffer, uint32_t size) const = 0;
  // The device-form text: what the device passes to the operating system.
  virtual const char* GetNativeText() const = 0;
  // Replaces the text (as SetFromText) and marks the object unresolved.
  virtual void SetText(const char* text) = 0;
  // Stores the device-form text without one trailing separator (called after resolving).
  virtual void SetNativeText(const char* text) = 0;

  bool IsResolved() const { return m_counter != kPathUnresolved; }
  void MarkUnresolved() { m_counter = kPathUnresolved; }
  uint32_t GetCounter() const { return m_counter; }
  Device* GetDevice() const { return m_device; }
  uint32_t GetPrefixLength() const { return m_prefixLength; }
  bool IsRelative() const { return m_relative != 0; }

  // Records a resolution (the device manager's).
  void SetResolution(uint32_t counter, Device* device, uint32_t prefixLength) {
    m_counter = counter;
    m_device = device;
    m_prefixLength = prefixLength;
  }

 protected:
  uint32_t m_counter = kPathUnresolved;
  Device* m_device = nullptr;
  uint32_t m_prefixLength = 0;
  uint32_t m_relative = 0;
};

class Path : public PathBase {
 public:
  Path();  // unresolved, not relative, both texts empty on the main heap
  explicit Path(const char* text);
  explicit Path(const String& text);  // shares the text's buffer when nothing is cut
  Path(const Path& other);            // shares both texts
  Path& operator=(const Path& other);
  ~Path() override;

  Path* Clone() const override;
  void Destroy() override;
  uint32_t CopyText(char* buffer, uint32_t size) const override;
  const char* GetNativeText() const override;
  void SetText(const char* text) override;
  void SetNativeText(const char* text) override;

  // Stores the text and marks the object unresolved. A non-empty text is relative when it
  // begins with '.', or when it holds no ':' and does not begin with a separator. One trailing
  // separator is removed.
  void SetFromText(const char* text);
  void SetFromText(const String& text);

  const char* GetText() const;  // NUL-terminated; "" when empty
  uint32_t GetTextLength() const { return m_text.GetLength(); }

  // The text before the first ':'; empty when there is none.
  String GetDeviceName() const;
  // The text after the first ':'; the whole text when there is none.
  String GetWithoutDevice() const;
  // The text before the last separator; the whole text when there is none.
  String GetDirectory() const;
  // The text after the last separator; without one, after the last ':'; without either, empty
  // (a bare name counts as a directory).
  String GetFileName() const;
  // The file name's part after its last '.'; empty when it has none.
  String GetExtension() const;

  // The relative path that leads from base to target ("." for equal paths); empty when the
  // device names differ. Components compare by the case rule of the base's device.
  static Path MakeRelative(const Path& base, const Path& target);
  // The relative path's components applied to the base: "." is skipped, ".." drops the last
  // component (surplus ones are dropped). The result keeps the base's device name.
  static Path Resolve(const Path& relative, const Path& base);

  // Confined resolution for texts from outside (save names, downloaded names, the command
  // line): the text is normalised and appended to root ("save:" or "game:saves"). Refused
  // with last error AccessDenied when the text is absolute (a leading separator), names a
  // device, drive or alias (any ':'), or climbs above root with ".."; BadParameter for null.
  // The path is left unchanged on failure.
  bool SetConfined(const char* root, const char* text);

 private:
  void Store(const char* text, uint32_t length);

  mutable String m_text;
  mutable String m_native;
};

// The text form of Path::SetConfined into a buffer: root, then '/' unless root ends in ':' or a
// separator, then the normalised components joined by '/'. Overflow when it does not fit.
bool ConfinePath(const char* root, const char* text, char* out, size_t size);

}  // namespace Tolm
