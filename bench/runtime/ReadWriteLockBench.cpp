// Reader-writer lock against std::shared_mutex and a writer-preferring pthread rwlock, with
// 95/5 and 50/50 read/write mixes. Every thread of a run uses the same lock; the guarded work
// is a few words, so the numbers are mostly the lock's own cost.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdint>
#include <shared_mutex>

#include "runtime/tolm/threads/ReadWriteLock.h"

namespace {

constexpr int kWords = 4;

struct alignas(64) Guarded {
  uint64_t words[kWords] = {};
};

struct TolmLock {
  Tolm::ReadWriteLock lock;
  void LockRead() { lock.LockRead(); }
  void UnlockRead() { lock.UnlockRead(); }
  void LockWrite() { lock.LockWrite(); }
  void UnlockWrite() { lock.UnlockWrite(); }
};

struct StdSharedMutex {
  std::shared_mutex mutex;
  void LockRead() { mutex.lock_shared(); }
  void UnlockRead() { mutex.unlock_shared(); }
  void LockWrite() { mutex.lock(); }
  void UnlockWrite() { mutex.unlock(); }
};

// std::shared_mutex is glibc's default (reader-preferring) rwlock; this peer prefers writers
// as ours does.
struct PthreadWriterPreferring {
  pthread_rwlock_t rwlock;
  PthreadWriterPreferring() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rwlock, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~PthreadWriterPreferring() { pthread_rwlock_destroy(&rwlock); }
  void LockRead() { pthread_rwlock_rdlock(&rwlock); }
  void UnlockRead() { pthread_rwlock_unlock(&rwlock); }
  void LockWrite() { pthread_rwlock_wrlock(&rwlock); }
  void UnlockWrite() { pthread_rwlock_unlock(&rwlock); }
};

template <typename Lock>
struct Shared {
  static Lock lock;
  static Guarded data;
};
template <typename Lock>
Lock Shared<Lock>::lock;
template <typename Lock>
Guarded Shared<Lock>::data;

// range(0): writes per 100 operations. Each thread draws its own sequence.
template <typename Lock>
void ReadWriteLockBench(benchmark::State& state) {
  Lock& lock = Shared<Lock>::lock;
  Guarded& data = Shared<Lock>::data;
  const uint32_t writePercent = static_cast<uint32_t>(state.range(0));
  uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(state.thread_index() + 1);
  for (auto _ : state) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x % 100 < writePercent) {
      lock.LockWrite();
      for (uint64_t& w : data.words) ++w;
      lock.UnlockWrite();
    } else {
      lock.LockRead();
      uint64_t sum = 0;
      for (uint64_t w : data.words) sum += w;
      benchmark::DoNotOptimize(sum);
      lock.UnlockRead();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

#define GLS_RWLOCK_BENCH(Lock)                                                  \
  BENCHMARK_TEMPLATE(ReadWriteLockBench, Lock)                                  \
      ->ArgName("writePct")                                                     \
      ->Arg(5)                                                                  \
      ->Arg(50)                                                                 \
      ->Threads(1)                                                              \
      ->Threads(2)                                                              \
      ->Threads(4)                                                              \
      ->UseRealTime()

GLS_RWLOCK_BENCH(TolmLock);
GLS_RWLOCK_BENCH(StdSharedMutex);
GLS_RWLOCK_BENCH(PthreadWriterPreferring);

}  // namespace
