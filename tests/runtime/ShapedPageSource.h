#pragma once
// A page source for heap tests: the system's pages, with the top-down flag accepted or not (which
// picks a heap base's growth mode), the first reservation placed at a chosen address, and requests
// refused on demand.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "runtime/tolm/memory/PageSource.h"
#include "runtime/tolm/memory/SystemPageSource.h"

namespace runtime_test {

class ShapedPageSource : public Tolm::PageSource {
 public:
  explicit ShapedPageSource(bool acceptsTopDown) : acceptsTopDown(acceptsTopDown) {}

  void* AllocPages(void* address, size_t size, uint32_t flags) override {
    if (refuseAll || (refuse && refuse(address, size, flags))) {
      ++refused;
      return nullptr;
    }
    if (!address && placeAt) {
      void* p = system.AllocPages(placeAt, size, flags | Tolm::kPageReserve);
      placeAt = nullptr;
      if (p) return p;
    }
    return system.AllocPages(address, size, flags);
  }
  bool FreePages(void* address, size_t size, uint32_t flags) override {
    return system.FreePages(address, size, flags);
  }
  bool QueryPages(const void* address, Tolm::RegionInfo* out) override { return system.QueryPages(address, out); }
  bool IsValidFlags(uint32_t flags) const override { return acceptsTopDown ? flags < 8 : flags < 4; }

  Tolm::SystemPageSource system;
  bool acceptsTopDown;
  char* placeAt = nullptr;
  bool refuseAll = false;
  std::function<bool(void*, size_t, uint32_t)> refuse;
  int refused = 0;
};

}  // namespace runtime_test
