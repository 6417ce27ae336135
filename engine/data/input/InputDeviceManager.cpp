#include "engine/data/input/InputDeviceManager.h"

#include <cstdio>
#include <cstring>

#include "engine/data/input/SdlInputDeviceManager.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

std::atomic<InputDeviceManager*> g_instance{nullptr};

std::atomic<InputDeviceManager::Creator> g_creator{&SdlInputDeviceManager::Create};

}  // namespace

InputDeviceManager::InputDeviceManager() { g_instance.store(this, std::memory_order_release); }

InputDeviceManager::~InputDeviceManager() {
  InputDeviceManager* self = this;
  g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

InputDeviceManager* InputDeviceManager::GetInstance() { return g_instance.load(std::memory_order_acquire); }

void InputDeviceManager::SetCreator(Creator creator) {
  g_creator.store(creator ? creator : &SdlInputDeviceManager::Create, std::memory_order_release);
}

InputDeviceManager* InputDeviceManager::Create() { return g_creator.load(std::memory_order_acquire)(); }

void InputDeviceManager::AddTypedChar(uint16_t unit) {
  if (unit == 10) unit = 13;
  if (unit < 0x20 && unit != 8 && unit != 9 && unit != 13) return;
  if (m_typedCount == kTypedTextSize) {
    for (uint32_t i = 1; i < kTypedTextSize; ++i) m_typed[i - 1] = m_typed[i];
    --m_typedCount;
  }
  m_typed[m_typedCount++] = unit;
}

const uint16_t* InputDeviceManager::TakeTypedText() {
  for (uint32_t i = 0; i < m_typedCount; ++i) m_taken[i] = m_typed[i];
  m_taken[m_typedCount] = 0;
  m_typedCount = 0;
  return m_taken;
}

bool InputDeviceManager::WasControlJustPushed(uint32_t control) const {
  if (m_activeDevice == kNoDevice || control >= 0xFFFFu) return false;
  const uint32_t code = (m_activeDevice << 16) | (control + 1);
  return IsControlPushed(code, kPushEither, false) && !IsControlPushed(code, kPushEither, true);
}

bool InputDeviceManager::WasControlJustReleased(uint32_t control) const {
  if (m_activeDevice == kNoDevice || control >= 0xFFFFu) return false;
  const uint32_t code = (m_activeDevice << 16) | (control + 1);
  return !IsControlPushed(code, kPushEither, false) && IsControlPushed(code, kPushEither, true);
}

void InputDeviceManager::FormatGuidText(const uint8_t g[16], char out[37]) {
  std::snprintf(out, 37, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2], g[1],
                g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

void InputDeviceManager::ParseGuidText(const char* text, uint8_t out[16]) {
  std::memset(out, 0, 16);
  if (!text || std::strlen(text) != 36) return;
  // Text position of each byte's high digit, in stored byte order.
  static constexpr uint8_t kAt[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  for (const uint32_t dash : {8u, 13u, 18u, 23u}) {
    if (text[dash] != '-') return;
  }
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  uint8_t bytes[16];
  for (uint32_t i = 0; i < 16; ++i) {
    const int hi = digit(text[kAt[i]]), lo = digit(text[kAt[i] + 1]);
    if (hi < 0 || lo < 0) return;
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  std::memcpy(out, bytes, 16);
}
