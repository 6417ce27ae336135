#include "engine/core/pads/PadInputClaims.h"

#include <atomic>

#include "engine/core/pads/Pad.h"
#include "engine/core/pads/PadManager.h"

namespace {
std::atomic<PadInputClaims*> g_instance{nullptr};

bool PadReportsPressed(uint32_t pad, uint32_t button, void* /*context*/) {
  PadManager* pads = PadManager::GetInstance();
  Pad* record = pads ? pads->GetPad(pad) : nullptr;
  const PadDevice* device = record ? record->GetDevice() : nullptr;
  return device && button < PadInputState::kButtons && device->GetState().current[button] != 0;
}
}  // namespace

PadInputClaimant::~PadInputClaimant() {
  if (PadInputClaims* claims = PadInputClaims::GetInstance()) claims->Forget(*this);
}

PadInputClaims::PadInputClaims() {
  PadInputClaims* none = nullptr;
  g_instance.compare_exchange_strong(none, this, std::memory_order_acq_rel);
}

PadInputClaims::~PadInputClaims() {
  PadInputClaims* self = this;
  g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

PadInputClaims* PadInputClaims::GetInstance() { return g_instance.load(std::memory_order_acquire); }

void PadInputClaims::SetPressedTest(PressedTest test, void* context) {
  Tolm::ScopedLock guard(&m_lock);
  m_pressed = test;
  m_pressedContext = context;
}

PadInputClaims::Row* PadInputClaims::ButtonRow(uint32_t pad, uint32_t button) {
  return pad < kPads && button < kButtons ? &m_buttons[pad + kPads * button] : nullptr;
}

PadInputClaims::Row* PadInputClaims::StickRow(uint32_t pad, uint32_t stick) {
  return pad < kPads && stick < kSticks ? &m_sticks[pad + kPads * stick] : nullptr;
}

bool PadInputClaims::Claim(Row* row, const PadInputClaimant& claimant, uint32_t layer) {
  if (!row || layer >= kLayers) return false;
  Layer& l = row->layers[layer];
  if ((l.next && l.next != &claimant) || (l.current && l.current != &claimant)) return false;
  l.next = &claimant;
  return true;
}

void PadInputClaims::Release(Row* row, const PadInputClaimant& claimant, uint32_t layer) {
  if (!row || layer >= kLayers) return;
  if (row->layers[layer].next == &claimant) row->layers[layer].next = nullptr;
}

bool PadInputClaims::OwnsAnyLayer(const Row* row, const PadInputClaimant& claimant) {
  if (!row) return false;
  for (const Layer& l : row->layers)
    if (l.next == &claimant) return true;
  return false;
}

const PadInputClaimant* PadInputClaims::TopCurrent(const Row* row) {
  if (!row) return nullptr;
  for (uint32_t i = kLayers; i-- > 0;)
    if (row->layers[i].current) return row->layers[i].current;
  return nullptr;
}

const PadInputClaimant* PadInputClaims::TopPrevious(const Row* row) {
  if (!row) return nullptr;
  for (uint32_t i = kLayers; i-- > 0;)
    if (row->layers[i].previous) return row->layers[i].previous;
  return nullptr;
}

bool PadInputClaims::NewlyTaken(const Row* row, const PadInputClaimant& claimant) {
  const PadInputClaimant* top = TopCurrent(row);
  if (!top || top == &claimant) return false;
  const PadInputClaimant* before = TopPrevious(row);
  return before == nullptr || before == &claimant;
}

bool PadInputClaims::ClaimButton(const PadInputClaimant& claimant, uint32_t button, uint32_t layer) {
  Tolm::ScopedLock guard(&m_lock);
  return Claim(ButtonRow(claimant.GetPadIndex(), button), claimant, layer);
}

bool PadInputClaims::ClaimStick(const PadInputClaimant& claimant, uint32_t stick, uint32_t layer) {
  Tolm::ScopedLock guard(&m_lock);
  return Claim(StickRow(claimant.GetPadIndex(), stick), claimant, layer);
}

void PadInputClaims::ReleaseButton(const PadInputClaimant& claimant, uint32_t button, uint32_t layer) {
  Tolm::ScopedLock guard(&m_lock);
  Release(ButtonRow(claimant.GetPadIndex(), button), claimant, layer);
}

void PadInputClaims::ReleaseStick(const PadInputClaimant& claimant, uint32_t stick, uint32_t layer) {
  Tolm::ScopedLock guard(&m_lock);
  Release(StickRow(claimant.GetPadIndex(), stick), claimant, layer);
}

bool PadInputClaims::OwnsAnyLayerOfButton(const PadInputClaimant& claimant, uint32_t button) {
  Tolm::ScopedLock guard(&m_lock);
  return OwnsAnyLayer(ButtonRow(claimant.GetPadIndex(), button), claimant);
}

bool PadInputClaims::OwnsAnyLayerOfStick(const PadInputClaimant& claimant, uint32_t stick) {
  Tolm::ScopedLock guard(&m_lock);
  return OwnsAnyLayer(StickRow(claimant.GetPadIndex(), stick), claimant);
}

bool PadInputClaims::HasAnyClaim(const PadInputClaimant& claimant) {
  Tolm::ScopedLock guard(&m_lock);
  const uint32_t pad = claimant.GetPadIndex();
  for (uint32_t b = 0; b < kButtons; ++b)
    if (OwnsAnyLayer(ButtonRow(pad, b), claimant)) return true;
  for (uint32_t s = 0; s < kSticks; ++s)
    if (OwnsAnyLayer(StickRow(pad, s), claimant)) return true;
  return false;
}

void PadInputClaims::ReleaseAll(const PadInputClaimant& claimant) {
  Tolm::ScopedLock guard(&m_lock);
  const uint32_t pad = claimant.GetPadIndex();
  auto clear = [&](Row* row) {
    if (!row) return;
    for (Layer& l : row->layers)
      if (l.current == &claimant || l.next == &claimant) l.next = nullptr;
  };
  for (uint32_t b = 0; b < kButtons; ++b) clear(ButtonRow(pad, b));
  for (uint32_t s = 0; s < kSticks; ++s) clear(StickRow(pad, s));
}

void PadInputClaims::Forget(const PadInputClaimant& claimant) {
  Tolm::ScopedLock guard(&m_lock);
  auto scrub = [&](Row& row) {
    for (Layer& l : row.layers) {
      if (l.previous == &claimant) l.previous = nullptr;
      if (l.current == &claimant) l.current = nullptr;
      if (l.next == &claimant) l.next = nullptr;
    }
  };
  for (Row& row : m_buttons) scrub(row);
  for (Row& row : m_sticks) scrub(row);
}

const PadInputClaimant* PadInputClaims::FindTopOwner(uint32_t pad, uint32_t button) {
  Tolm::ScopedLock guard(&m_lock);
  return TopCurrent(ButtonRow(pad, button));
}

const PadInputClaimant* PadInputClaims::FindTopStickOwner(uint32_t pad, uint32_t stick) {
  Tolm::ScopedLock guard(&m_lock);
  return TopCurrent(StickRow(pad, stick));
}

const PadInputClaimant* PadInputClaims::FindTopPreviousOwner(uint32_t pad, uint32_t button) {
  Tolm::ScopedLock guard(&m_lock);
  return TopPrevious(ButtonRow(pad, button));
}

const PadInputClaimant* PadInputClaims::FindTopPreviousStickOwner(uint32_t pad, uint32_t stick) {
  Tolm::ScopedLock guard(&m_lock);
  return TopPrevious(StickRow(pad, stick));
}

bool PadInputClaims::IsTakenByOther(const PadInputClaimant& claimant, uint32_t button) {
  Tolm::ScopedLock guard(&m_lock);
  const PadInputClaimant* top = TopCurrent(ButtonRow(claimant.GetPadIndex(), button));
  return top && top != &claimant;
}

bool PadInputClaims::IsStickTakenByOther(const PadInputClaimant& claimant, uint32_t stick) {
  Tolm::ScopedLock guard(&m_lock);
  const PadInputClaimant* top = TopCurrent(StickRow(claimant.GetPadIndex(), stick));
  return top && top != &claimant;
}

bool PadInputClaims::IsNewlyTakenByOther(const PadInputClaimant& claimant, uint32_t button) {
  Tolm::ScopedLock guard(&m_lock);
  return NewlyTaken(ButtonRow(claimant.GetPadIndex(), button), claimant);
}

bool PadInputClaims::IsStickNewlyTakenByOther(const PadInputClaimant& claimant, uint32_t stick) {
  Tolm::ScopedLock guard(&m_lock);
  return NewlyTaken(StickRow(claimant.GetPadIndex(), stick), claimant);
}

void PadInputClaims::Reset() {
  Tolm::ScopedLock guard(&m_lock);
  for (Row& row : m_buttons) row = Row{};
  for (Row& row : m_sticks) row = Row{};
}

bool PadInputClaims::IsPressed(uint32_t pad, uint32_t button) {
  return m_pressed ? m_pressed(pad, button, m_pressedContext) : PadReportsPressed(pad, button, nullptr);
}

void PadInputClaims::Flip() {
  Tolm::ScopedLock guard(&m_lock);
  for (uint32_t pad = 0; pad < kPads; ++pad) {
    for (uint32_t button = 0; button < kButtons; ++button) {
      Row& row = m_buttons[pad + kPads * button];
      int pressed = -1;  // asked once per button, and only when a layer needs it
      for (Layer& l : row.layers) {
        if (l.current && !l.next) {
          if (pressed < 0) pressed = IsPressed(pad, button) ? 1 : 0;
          if (pressed) continue;
        }
        l.previous = l.current;
        l.current = l.next;
      }
    }
    for (uint32_t stick = 0; stick < kSticks; ++stick) {
      for (Layer& l : m_sticks[pad + kPads * stick].layers) {
        l.previous = l.current;
        l.current = l.next;
      }
    }
  }
}
