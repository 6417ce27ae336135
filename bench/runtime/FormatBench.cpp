// The runtime's printf engine against the C library's snprintf on the same formats.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "runtime/tolm/text/Format.h"

namespace {

constexpr int kValues = 64;

struct Inputs {
  int ints[kValues];
  unsigned uints[kValues];
  long long wides[kValues];
  double doubles[kValues];
  const char* texts[kValues];
  Inputs() {
    static const char* const words[] = {"a", "snow", "boarding", "Glissandor", "x", "halfpipe-run", "", "ok"};
    unsigned state = 12345;
    for (int i = 0; i < kValues; ++i) {
      state = state * 1103515245u + 12345u;
      ints[i] = int(state >> 1) - (1 << 30);
      uints[i] = state;
      wides[i] = (long long)state * 4294967291ll;
      doubles[i] = double(int(state % 2000001) - 1000000) / 997.0;
      texts[i] = words[state % 8];
    }
  }
};

const Inputs& Data() {
  static const Inputs inputs;
  return inputs;
}

template <typename Formatter>
void RunMix(benchmark::State& state, Formatter format) {
  const Inputs& in = Data();
  char buffer[256];
  int i = 0;
  for (auto _ : state) {
    const int k = i++ & (kValues - 1);
    benchmark::DoNotOptimize(format(buffer, sizeof buffer, "%d %5u %08x %s %-12s %.3f %f %lld", in.ints[k],
                                    in.uints[k], in.uints[k], in.texts[k], in.texts[(k + 1) & 63],
                                    in.doubles[k], in.doubles[(k + 3) & 63], in.wides[k]));
    benchmark::ClobberMemory();
  }
}

template <typename Formatter>
void RunIntegers(benchmark::State& state, Formatter format) {
  const Inputs& in = Data();
  char buffer[256];
  int i = 0;
  for (auto _ : state) {
    const int k = i++ & (kValues - 1);
    benchmark::DoNotOptimize(format(buffer, sizeof buffer, "%d %u %x %08X %lld %+.5d", in.ints[k], in.uints[k],
                                    in.uints[k], in.uints[(k + 1) & 63], in.wides[k], in.ints[(k + 2) & 63]));
    benchmark::ClobberMemory();
  }
}

template <typename Formatter>
void RunFloats(benchmark::State& state, Formatter format) {
  const Inputs& in = Data();
  char buffer[256];
  int i = 0;
  for (auto _ : state) {
    const int k = i++ & (kValues - 1);
    benchmark::DoNotOptimize(format(buffer, sizeof buffer, "%f %.2f %10.4f %g", in.doubles[k],
                                    in.doubles[(k + 1) & 63], in.doubles[(k + 2) & 63], in.doubles[(k + 3) & 63]));
    benchmark::ClobberMemory();
  }
}

template <typename Formatter>
void RunStrings(benchmark::State& state, Formatter format) {
  const Inputs& in = Data();
  char buffer[256];
  int i = 0;
  for (auto _ : state) {
    const int k = i++ & (kValues - 1);
    benchmark::DoNotOptimize(format(buffer, sizeof buffer, "name=%s path=%-16s tag=%.3s [%c]", in.texts[k],
                                    in.texts[(k + 1) & 63], in.texts[(k + 2) & 63], 'q'));
    benchmark::ClobberMemory();
  }
}

// Both callers pass the same literal formats through the same wrapper shape.
struct TolmFormat {
  template <typename... A>
  size_t operator()(char* buffer, size_t size, const char* format, A... args) const {
    return Tolm::Format(buffer, size, format, args...);
  }
};
struct LibcSnprintf {
  template <typename... A>
  size_t operator()(char* buffer, size_t size, const char* format, A... args) const {
    return size_t(std::snprintf(buffer, size, format, args...));
  }
};

void BM_FormatMix_Tolm(benchmark::State& state) { RunMix(state, TolmFormat()); }
void BM_FormatMix_Snprintf(benchmark::State& state) { RunMix(state, LibcSnprintf()); }
void BM_FormatIntegers_Tolm(benchmark::State& state) { RunIntegers(state, TolmFormat()); }
void BM_FormatIntegers_Snprintf(benchmark::State& state) { RunIntegers(state, LibcSnprintf()); }
void BM_FormatFloats_Tolm(benchmark::State& state) { RunFloats(state, TolmFormat()); }
void BM_FormatFloats_Snprintf(benchmark::State& state) { RunFloats(state, LibcSnprintf()); }
void BM_FormatStrings_Tolm(benchmark::State& state) { RunStrings(state, TolmFormat()); }
void BM_FormatStrings_Snprintf(benchmark::State& state) { RunStrings(state, LibcSnprintf()); }

BENCHMARK(BM_FormatMix_Tolm);
BENCHMARK(BM_FormatMix_Snprintf);
BENCHMARK(BM_FormatIntegers_Tolm);
BENCHMARK(BM_FormatIntegers_Snprintf);
BENCHMARK(BM_FormatFloats_Tolm);
BENCHMARK(BM_FormatFloats_Snprintf);
BENCHMARK(BM_FormatStrings_Tolm);
BENCHMARK(BM_FormatStrings_Snprintf);

}  // namespace
