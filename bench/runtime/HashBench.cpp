// CRC-32 throughput of the runtime against zlib's crc32, with the runtime's two other hashes for
// scale. Each run hashes one buffer (at an odd offset for the unaligned variants).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/tolm/base/Hash.h"

extern "C" unsigned long crc32(unsigned long crc, const unsigned char* buf, unsigned int len);

namespace {

const uint8_t* Bytes(size_t offset) {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v((1u << 20) + 64);
    uint32_t s = 2463534242u;
    for (auto& b : v) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      b = static_cast<uint8_t>(s);
    }
    return v;
  }();
  return data.data() + offset;
}

template <typename Hash>
void Run(benchmark::State& state, size_t offset, Hash hash) {
  const size_t length = static_cast<size_t>(state.range(0));
  const uint8_t* p = Bytes(offset);
  for (auto _ : state) benchmark::DoNotOptimize(hash(p, length));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}

void BM_Crc32_Tolm(benchmark::State& state) {
  Run(state, 0, [](const uint8_t* p, size_t n) { return Tolm::Crc32(p, n); });
}
void BM_Crc32_Zlib(benchmark::State& state) {
  Run(state, 0, [](const uint8_t* p, size_t n) { return crc32(0, p, static_cast<unsigned int>(n)); });
}
void BM_Crc32_Tolm_Unaligned(benchmark::State& state) {
  Run(state, 3, [](const uint8_t* p, size_t n) { return Tolm::Crc32(p, n); });
}
void BM_Crc32_Zlib_Unaligned(benchmark::State& state) {
  Run(state, 3, [](const uint8_t* p, size_t n) { return crc32(0, p, static_cast<unsigned int>(n)); });
}
void BM_Crc32_Tolm_Bytewise(benchmark::State& state) {
  const uint32_t* table = Tolm::GetCrc32Table(0);
  Run(state, 0, [table](const uint8_t* p, size_t n) { return Tolm::Crc32WithTable(p, n, table); });
}
void BM_HashLookup2(benchmark::State& state) {
  Run(state, 0, [](const uint8_t* p, size_t n) { return Tolm::HashLookup2(p, n); });
}
void BM_HashSuperFast(benchmark::State& state) {
  Run(state, 0, [](const uint8_t* p, size_t n) { return Tolm::HashSuperFast(p, n); });
}

#define HASH_SIZES RangeMultiplier(16)->Range(16, 1 << 20)
BENCHMARK(BM_Crc32_Tolm)->HASH_SIZES;
BENCHMARK(BM_Crc32_Zlib)->HASH_SIZES;
BENCHMARK(BM_Crc32_Tolm_Unaligned)->Arg(13)->Arg(4096 + 5);
BENCHMARK(BM_Crc32_Zlib_Unaligned)->Arg(13)->Arg(4096 + 5);
BENCHMARK(BM_Crc32_Tolm_Bytewise)->HASH_SIZES;
BENCHMARK(BM_HashLookup2)->HASH_SIZES;
BENCHMARK(BM_HashSuperFast)->HASH_SIZES;

}  // namespace
