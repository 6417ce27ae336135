#include "tests/common/RuntimeFixture.h"

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/System.h"

void RuntimeFixture::StartRuntime() {
  Tolm::StartUp();
  m_started = true;
  heap_ = Tolm::GetMainHeap();
  ASSERT_NE(heap_, nullptr) << "the runtime started without a main heap";
  live_ = heap_->GetLiveCount();
}

void RuntimeFixture::StopRuntime() {
  if (!m_started) return;
  m_started = false;
  if (!Tolm::IsStarted()) return;
  if (heap_) ExpectLiveCountKept();
  Tolm::Shutdown();
}

void RuntimeFixture::ExpectLiveCountKept() const {
  const uint32_t now = heap_->GetLiveCount();
  if (now > live_) {
    ADD_FAILURE() << (now - live_) << ' ' << m_leaked << " left on the main heap (" << heap_->GetName() << ": "
                  << now << " live blocks, " << live_ << " when the test began)";
  } else if (now < live_) {
    ADD_FAILURE() << (live_ - now) << " blocks released from the main heap that the test had not taken ("
                  << heap_->GetName() << ": " << now << " live blocks, " << live_ << " when the test began)";
  }
}
