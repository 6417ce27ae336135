#include "engine/data/InputDeviceManager.h"

#include "engine/data/ScriptedInputDeviceManager.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

std::atomic<InputDeviceManager*> g_instance{nullptr};

InputDeviceManager* CreateScripted() { return Tolm::New<ScriptedInputDeviceManager>(nullptr); }

std::atomic<InputDeviceManager::Creator> g_creator{&CreateScripted};

}  // namespace

InputDeviceManager::InputDeviceManager() { g_instance.store(this, std::memory_order_release); }

InputDeviceManager::~InputDeviceManager() {
  InputDeviceManager* self = this;
  g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

InputDeviceManager* InputDeviceManager::GetInstance() { return g_instance.load(std::memory_order_acquire); }

void InputDeviceManager::SetCreator(Creator creator) {
  g_creator.store(creator ? creator : &CreateScripted, std::memory_order_release);
}

InputDeviceManager* InputDeviceManager::Create() { return g_creator.load(std::memory_order_acquire)(); }
