#include "engine/core/game/WeatherManager.h"

#include <atomic>

namespace {
std::atomic<WeatherManager*> g_weatherManager{nullptr};
}  // namespace

WeatherManager::WeatherManager() { g_weatherManager.store(this); }

WeatherManager::~WeatherManager() {
  WeatherManager* self = this;
  g_weatherManager.compare_exchange_strong(self, nullptr);
}

WeatherManager* WeatherManager::GetInstance() { return g_weatherManager.load(); }
