#pragma once
// The weather-side object of the game's singleton holder: the listener of the weather system that
// the holder embeds, built after its singletons and destroyed before them. It publishes its address
// while it lives; the weather system gives it its behaviour (a seam until then).
//
// Threads: made and destroyed on the main thread with the holder.

class WeatherManager {
 public:
  // Publishes this object (a second one replaces the first).
  WeatherManager();
  // Withdraws the published address when it is this object's.
  ~WeatherManager();
  WeatherManager(const WeatherManager&) = delete;
  WeatherManager& operator=(const WeatherManager&) = delete;

  static WeatherManager* GetInstance();
};
