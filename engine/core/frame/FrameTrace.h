#pragma once
// The frame scheduler's trace: one record per event of a frame (task start and end, barrier signal,
// region outcome, graph launch and completion, the stop bit, the frame's world list), handed to a
// hook a test installs. With no hook installed nothing is built: each emitter tests one pointer.
#include <atomic>
#include <cstdint>
#include <string>

namespace FrameTrace {

enum class Kind : uint8_t {
  TaskStart,
  TaskEnd,
  BarrierSignal,
  RegionEntered,
  RegionSkipped,
  GraphLaunch,
  GraphComplete,
  StopBit,
  WorldList,
};

// Graph numbers as the records name them.
enum Graph : uint8_t { kMainGraph = 0, kPresentationGraph = 1, kWorldGraph = 2, kDeferredWork = 3 };

struct Record {
  uint64_t sequence = 0;  // from one process-wide counter: the order in which records were made
  Kind kind = Kind::TaskStart;
  uint8_t graph = 0;
  uint16_t index = 0;     // task, barrier or region number; world count for WorldList
  uint16_t lane = 0;      // the task's home lane
  uint32_t frame = 0;     // the job scheduler's frame index when the record was made
  uint32_t world = 0;     // the world a world-graph record runs for (its trace id), 0 otherwise
  uint32_t phase = 0;     // the world phase of world-graph records
  const uint32_t* worlds = nullptr;  // WorldList: the trace ids of the frame's worlds (index of them)
};

using Hook = void (*)(const Record& record, void* context);

// Install while no frame runs; null removes the hook.
void SetHook(Hook hook, void* context);
void Emit(Record record);

// "task", "end", "barrier", ... for Kind.
const char* KindName(Kind kind);
// One JSON object on one line (no trailing newline).
std::string ToJsonLine(const Record& record);

namespace Detail {
extern std::atomic<Hook> g_hook;
}
inline bool IsOn() { return Detail::g_hook.load(std::memory_order_acquire) != nullptr; }

}  // namespace FrameTrace
