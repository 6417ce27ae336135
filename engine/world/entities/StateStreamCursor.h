#pragma once
// Seam: the cursor over the engine's state stream, which captures and restores run-time state.
// What is here is what entities use today: the mode and one byte field.
#include <cstdint>

class StateStreamCursor {
 public:
  static constexpr uint8_t kRestore = 0x01;  // mode bit 0: set restores, clear captures

  virtual ~StateStreamCursor() = default;
  bool IsRestoring() const { return (mode & kRestore) != 0; }
  // Capturing writes value; restoring reads it. False when the field could not be transferred
  // (value then unchanged).
  virtual bool ByteField(uint8_t& value) = 0;

  uint8_t mode = 0;
};
