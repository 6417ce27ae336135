#pragma once
// Which reader of pad input owns each button and stick. Several readers (logic-graph input
// readers, condition clips, menus, the rider's controls) may listen to one pad; each input of
// each of the four pads has five priority layers (0 lowest, 4 highest), and on each layer three
// owners: previous (last frame), current (this frame) and next (the claim for the next frame).
// Claims become current when the frame flips; an owner keeps a button for as long as it stays
// pressed, even once it stops renewing its claim. A claim stays in force until it is released.
//
// The table is the engine object's and is reached through GetInstance. Readers claim from the
// world lanes while the frame step flips it, so every operation takes the table's lock. Owners
// are compared, never dereferenced; a claimant that is destroyed takes itself out of every slot.
#include <cstdint>

#include "engine/core/pads/PadDevice.h"
#include "runtime/tolm/threads/Sync.h"

// The part of an input reader that takes part in claims: the reader's pad values and the pad
// (0 to 3) whose rows it claims.
class PadInputClaimant {
 public:
  explicit PadInputClaimant(uint8_t pad = 0) : m_pad(pad) {}
  // Leaves the process-wide table: every slot that names it is cleared.
  virtual ~PadInputClaimant();
  PadInputClaimant(const PadInputClaimant&) = delete;
  PadInputClaimant& operator=(const PadInputClaimant&) = delete;

  uint8_t GetPadIndex() const { return m_pad; }
  void SetPadIndex(uint8_t pad) { m_pad = pad; }
  PadInputState& GetInputState() { return m_state; }
  const PadInputState& GetInputState() const { return m_state; }

 private:
  PadInputState m_state;
  uint8_t m_pad;
};

class PadInputClaims {
 public:
  static constexpr uint32_t kPads = 4;
  static constexpr uint32_t kButtons = 16;
  static constexpr uint32_t kSticks = 2;
  static constexpr uint32_t kLayers = 5;

  // Whether the pad reports the button pressed now. The default reads the pad manager: the pad
  // names a device of the device list and that device's current button byte is non-zero.
  using PressedTest = bool (*)(uint32_t pad, uint32_t button, void* context);

  // Cleared; publishes itself when no table is published yet.
  PadInputClaims();
  ~PadInputClaims();
  PadInputClaims(const PadInputClaims&) = delete;
  PadInputClaims& operator=(const PadInputClaims&) = delete;
  static PadInputClaims* GetInstance();

  // Null restores the default test.
  void SetPressedTest(PressedTest test, void* context);

  // The claimant becomes the next owner on the layer when the layer's next and current owners are
  // each nobody or the claimant; false otherwise (and for an input, layer or pad out of range).
  bool ClaimButton(const PadInputClaimant& claimant, uint32_t button, uint32_t layer);
  bool ClaimStick(const PadInputClaimant& claimant, uint32_t stick, uint32_t layer);
  // Clears the next owner when it is the claimant.
  void ReleaseButton(const PadInputClaimant& claimant, uint32_t button, uint32_t layer);
  void ReleaseStick(const PadInputClaimant& claimant, uint32_t stick, uint32_t layer);
  // The claimant is the next owner on some layer of the input.
  bool OwnsAnyLayerOfButton(const PadInputClaimant& claimant, uint32_t button);
  bool OwnsAnyLayerOfStick(const PadInputClaimant& claimant, uint32_t stick);
  // The claimant is the next owner of some layer of some button or stick of its pad.
  bool HasAnyClaim(const PadInputClaimant& claimant);
  // On every layer of every row of its pad: the next owner is cleared where the claimant is the
  // current or the next owner.
  void ReleaseAll(const PadInputClaimant& claimant);

  // The current (previous) owner on the highest layer that has one, or null.
  const PadInputClaimant* FindTopOwner(uint32_t pad, uint32_t button);
  const PadInputClaimant* FindTopStickOwner(uint32_t pad, uint32_t stick);
  const PadInputClaimant* FindTopPreviousOwner(uint32_t pad, uint32_t button);
  const PadInputClaimant* FindTopPreviousStickOwner(uint32_t pad, uint32_t stick);
  // The top current owner exists and is not the claimant.
  bool IsTakenByOther(const PadInputClaimant& claimant, uint32_t button);
  bool IsStickTakenByOther(const PadInputClaimant& claimant, uint32_t stick);
  // As IsTakenByOther, and the top previous owner was the claimant or nobody: true in the first
  // frame of the take only.
  bool IsNewlyTakenByOther(const PadInputClaimant& claimant, uint32_t button);
  bool IsStickNewlyTakenByOther(const PadInputClaimant& claimant, uint32_t stick);

  // Every owner of every row and layer back to nobody.
  void Reset();
  // Once per frame. Buttons: an owner whose claim was released keeps the row while the pad still
  // reports the button pressed; otherwise previous := current, current := next. Sticks always
  // move on. The next owner is kept.
  void Flip();
  // Takes the claimant out of every slot of every row (its destructor).
  void Forget(const PadInputClaimant& claimant);

 private:
  struct Layer {
    const PadInputClaimant* previous = nullptr;
    const PadInputClaimant* current = nullptr;
    const PadInputClaimant* next = nullptr;
  };
  struct Row {
    Layer layers[kLayers];
  };
  static constexpr uint32_t kButtonRows = kPads * kButtons;
  static constexpr uint32_t kStickRows = kPads * kSticks;

  Row* ButtonRow(uint32_t pad, uint32_t button);
  Row* StickRow(uint32_t pad, uint32_t stick);
  static bool Claim(Row* row, const PadInputClaimant& claimant, uint32_t layer);
  static void Release(Row* row, const PadInputClaimant& claimant, uint32_t layer);
  static bool OwnsAnyLayer(const Row* row, const PadInputClaimant& claimant);
  static const PadInputClaimant* TopCurrent(const Row* row);
  static const PadInputClaimant* TopPrevious(const Row* row);
  static bool NewlyTaken(const Row* row, const PadInputClaimant& claimant);
  bool IsPressed(uint32_t pad, uint32_t button);

  Tolm::CriticalSection m_lock;
  Row m_buttons[kButtonRows];  // row = pad + 4 x button
  Row m_sticks[kStickRows];    // row = pad + 4 x stick
  PressedTest m_pressed = nullptr;
  void* m_pressedContext = nullptr;
};
