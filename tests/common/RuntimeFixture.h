#pragma once
// Runs every test of a suite with the runtime up, and fails a test that leaves the main heap
// holding a different number of live blocks from when it began: what the test made, it gave back.
// A fixture that needs settings in place before start-up, or clean-up before the count is taken,
// overrides SetUp/TearDown and calls these around its own steps.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/tolm/memory/Allocator.h"

class RuntimeFixture : public ::testing::Test {
 protected:
  // leaked: what the blocks a test leaves behind are, for the failure message ("accepted sockets").
  explicit RuntimeFixture(const char* leaked = "blocks") : m_leaked(leaked) {}

  void SetUp() override { StartRuntime(); }
  void TearDown() override { StopRuntime(); }

  // Starts the runtime and takes the main heap's live count as the test's baseline.
  void StartRuntime();
  // Compares the live count with the baseline, then shuts down what StartRuntime started. Does
  // nothing when the runtime is not up (start-up failed, or the test shut it down itself).
  void StopRuntime();
  // Fails the test, naming what leaked, when the live count is not the baseline.
  void ExpectLiveCountKept() const;

  Tolm::Allocator* heap_ = nullptr;  // the main heap while the runtime is up
  uint32_t live_ = 0;                // its live count when the test began

 private:
  const char* m_leaked;
  bool m_started = false;
};
