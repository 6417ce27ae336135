#include "engine/core/frame/FrameTrace.h"

#include <cstdio>

#include "runtime/tessal/Scheduler.h"

namespace FrameTrace {

namespace Detail {
std::atomic<Hook> g_hook{nullptr};
}

namespace {
std::atomic<void*> g_context{nullptr};
std::atomic<uint64_t> g_sequence{0};
}  // namespace

void SetHook(Hook hook, void* context) {
  g_context.store(context, std::memory_order_release);
  Detail::g_hook.store(hook, std::memory_order_release);
}

void Emit(Record record) {
  const Hook hook = Detail::g_hook.load(std::memory_order_acquire);
  if (!hook) return;
  record.sequence = g_sequence.fetch_add(1, std::memory_order_acq_rel) + 1;
  record.frame = Tessal::Scheduler::GetFrameCounter();
  hook(record, g_context.load(std::memory_order_acquire));
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::TaskStart: return "start";
    case Kind::TaskEnd: return "end";
    case Kind::BarrierSignal: return "barrier";
    case Kind::RegionEntered: return "entered";
    case Kind::RegionSkipped: return "skipped";
    case Kind::GraphLaunch: return "launch";
    case Kind::GraphComplete: return "complete";
    case Kind::StopBit: return "stop";
    case Kind::WorldList: return "worlds";
  }
  return "?";
}

std::string ToJsonLine(const Record& record) {
  static const char* const kGraphs[] = {"main", "presentation", "world", "deferred"};
  char text[256];
  std::snprintf(text, sizeof(text),
                "{\"seq\":%llu,\"kind\":\"%s\",\"graph\":\"%s\",\"index\":%u,\"lane\":%u,\"frame\":%u,"
                "\"world\":%u,\"phase\":%u",
                static_cast<unsigned long long>(record.sequence), KindName(record.kind),
                record.graph < 4 ? kGraphs[record.graph] : "?", record.index, record.lane, record.frame,
                record.world, record.phase);
  std::string line(text);
  if (record.kind == Kind::WorldList) {
    line += ",\"worlds\":[";
    for (uint32_t i = 0; record.worlds && i < record.index; ++i) {
      if (i) line += ',';
      line += std::to_string(record.worlds[i]);
    }
    line += ']';
  }
  line += '}';
  return line;
}

}  // namespace FrameTrace
