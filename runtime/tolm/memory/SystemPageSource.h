#pragma once
// The runtime's page source over the operating system's virtual memory.
//
// Reservations are made at the allocation granularity (64 KiB) and tracked in a table of our
// own, so that a reservation can be released whole whatever size is passed, a range can be
// decommitted while its reservation stays, and a query reports committed, reserved and free
// regions page by page. The table never allocates through the memory interface.
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/memory/PageSource.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class SystemPageSource : public PageSource {
 public:
  SystemPageSource();
  ~SystemPageSource() override;  // frees the table; reservations still held stay mapped
  SystemPageSource(const SystemPageSource&) = delete;
  SystemPageSource& operator=(const SystemPageSource&) = delete;

  // flags: kPageReserve, kPageCommit, kPageTopDown. Without an address the request always reserves.
  // With an address and kPageReserve the range is reserved there only when it is free; with an
  // address and only kPageCommit the range must lie inside one existing reservation.
  void* AllocPages(void* address, size_t size, uint32_t flags) override;
  // flags == kPageReserve decommits [address, address + size) and keeps the reservation (size 0 at
  // the reservation's base: all of it); any other value releases the whole reservation at address.
  bool FreePages(void* address, size_t size, uint32_t flags) override;
  bool QueryPages(const void* address, RegionInfo* out) override;
  bool IsValidFlags(uint32_t flags) const override { return flags < 8; }

  // Number of reservations held (diagnostics and tests).
  size_t GetReservationCount();

  struct Reservation;

 private:
  Reservation* Find(uintptr_t address);  // reservation containing the address, lock held
  bool Insert(const Reservation& reservation);
  void Remove(Reservation* reservation);
  void SetCommitted(Reservation* reservation, size_t firstPage, size_t pageCount, bool committed);

  CriticalSection m_lock;
  Reservation* m_table = nullptr;  // sorted by base address; storage mapped by the table itself
  size_t m_count = 0;
  size_t m_capacity = 0;
};

using Win32PageSource = SystemPageSource;

// The page source of the running runtime (null while it is down); published by the system object.
SystemPageSource* GetSystemPageSource();
void PublishSystemPageSource(SystemPageSource* source);

}  // namespace Tolm
