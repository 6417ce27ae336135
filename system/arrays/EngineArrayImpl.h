#pragma once
// Out-of-line members of the engine arrays; included by EngineArray.h only.

namespace EngineArrayDetail {

template <typename T, typename Header>
template <typename Before>
bool ArrayCore<T, Header>::Grow(uint32_t n, Tolm::Allocator* heap, uint32_t liveCount, Before&& before) {
  if (n > Header::kMaxCapacity) return RefuseCapacity();
  T* fresh = static_cast<T*>(AllocElements(n, sizeof(T), alignof(T), heap));
  if (!fresh) return false;
  try {
    before(fresh);
  } catch (...) {
    FreeElements(fresh);
    throw;
  }
  T* old = m_data;
  if constexpr (kPlain) {
    if (liveCount) std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(old), size_t(liveCount) * sizeof(T));
  } else if (m_header.OwnsElements()) {
    // Every new slot is built before any old element goes.
    for (uint32_t i = 0; i < liveCount; ++i) ::new (static_cast<void*>(fresh + i)) T(std::move(old[i]));
    for (uint32_t i = 0; i < liveCount; ++i) old[i].~T();
  } else {
    // The elements belong to someone else: copy them and leave the originals alone.
    for (uint32_t i = 0; i < liveCount; ++i) {
      if constexpr (std::is_copy_constructible_v<T>)
        ::new (static_cast<void*>(fresh + i)) T(old[i]);
      else
        ::new (static_cast<void*>(fresh + i)) T(std::move(old[i]));
    }
  }
  InstallBuffer(fresh, liveCount, n, true, true);
  return true;
}

template <typename T, typename Header>
template <typename... Args>
T* ArrayCore<T, Header>::Emplace(Tolm::Allocator* heap, Args&&... args) {
  uint32_t count = Count();
  if (count + 1 > Capacity()) {
    uint32_t next = NextCapacity();
    if (next > Header::kMaxCapacity) return RefuseCapacity(), nullptr;
    // The new element is built in the fresh storage while the old storage still holds the value
    // (a value taken from this very array stays valid until then).
    bool grown = Grow(next, heap, count, [&](T* fresh) {
      ::new (static_cast<void*>(fresh + count)) T(std::forward<Args>(args)...);
    });
    if (!grown) return nullptr;
  } else {
    ::new (static_cast<void*>(m_data + count)) T(std::forward<Args>(args)...);
  }
  m_header.SetCount(count + 1);
  return m_data + count;
}

template <typename T, typename Header>
template <typename V>
T* ArrayCore<T, Header>::InsertOwned(uint32_t index, V&& value, Tolm::Allocator* heap) {
  uint32_t count = Count();
  if (count + 1 > Capacity()) {
    uint32_t next = NextCapacity();
    if (next > Header::kMaxCapacity) return RefuseCapacity(), nullptr;
    if (!Grow(next, heap, count, [](T*) {})) return nullptr;
  }
  if constexpr (kPlain) {
    std::memmove(static_cast<void*>(m_data + index + 1), static_cast<const void*>(m_data + index),
                 size_t(count - index) * sizeof(T));
    ::new (static_cast<void*>(m_data + index)) T(std::forward<V>(value));
  } else {
    ::new (static_cast<void*>(m_data + count)) T(std::move(m_data[count - 1]));
    for (uint32_t j = count - 1; j > index; --j) m_data[j] = std::move(m_data[j - 1]);
    m_data[index] = std::forward<V>(value);
  }
  m_header.SetCount(count + 1);
  return m_data + index;
}

template <typename T, typename Header>
bool ArrayCore<T, Header>::InsertRange(uint32_t index, const T* first, const T* last, Tolm::Allocator* heap) {
  uint32_t count = Count();
  if (index > count || last < first) return RefuseIndex();
  if (first == last) return true;
  if (first < m_data + Capacity() && last > m_data) {
    // A range out of this array's own storage is copied aside first.
    ArrayCore copy;
    if (!copy.InsertRange(0, first, last, heap)) return false;
    return InsertRange(index, copy.m_data, copy.End(), heap);
  }
  size_t k = size_t(last - first);
  if (k > Header::kMaxCapacity - count) return RefuseCapacity();
  uint32_t total = count + uint32_t(k);
  if (Capacity() < total && !Grow(total, heap, count, [](T*) {})) return false;
  if constexpr (kPlain) {
    std::memmove(static_cast<void*>(m_data + index + k), static_cast<const void*>(m_data + index),
                 size_t(count - index) * sizeof(T));
    std::memcpy(static_cast<void*>(m_data + index), static_cast<const void*>(first), k * sizeof(T));
  } else {
    for (uint32_t i = total; i-- > index + k;) {
      if (i >= count)
        ::new (static_cast<void*>(m_data + i)) T(std::move(m_data[i - k]));
      else
        m_data[i] = std::move(m_data[i - k]);
    }
    for (size_t j = 0; j < k; ++j) {
      size_t i = index + j;
      if (i >= count)
        ::new (static_cast<void*>(m_data + i)) T(first[j]);
      else
        m_data[i] = first[j];
    }
  }
  m_header.SetCount(total);
  return true;
}

template <typename T, typename Header>
T* ArrayCore<T, Header>::RemoveAtSwap(uint32_t index) {
  uint32_t count = Count();
  if (index >= count) return RefuseIndex(), nullptr;
  uint32_t last = count - 1;
  if constexpr (kPlain) {
    if (index != last)
      std::memcpy(static_cast<void*>(m_data + index), static_cast<const void*>(m_data + last), sizeof(T));
  } else {
    if (index != last) m_data[index] = std::move(m_data[last]);
    m_data[last].~T();
  }
  m_header.SetCount(last);
  return m_data + index;
}

template <typename T, typename Header>
T* ArrayCore<T, Header>::RemoveAt(uint32_t index) {
  uint32_t count = Count();
  if (index >= count) return RefuseIndex(), nullptr;
  uint32_t last = count - 1;
  if constexpr (kPlain) {
    if (index != last)
      std::memmove(static_cast<void*>(m_data + index), static_cast<const void*>(m_data + index + 1),
                   size_t(last - index) * sizeof(T));
  } else {
    for (uint32_t j = index; j < last; ++j) m_data[j] = std::move(m_data[j + 1]);
    m_data[last].~T();
  }
  m_header.SetCount(last);
  return m_data + index;
}

template <typename T, typename Header>
template <typename OtherHeader>
bool ArrayCore<T, Header>::Assign(const ArrayCore<T, OtherHeader>& source, Tolm::Allocator* heap) {
  if (static_cast<const void*>(&source) == static_cast<const void*>(this)) return true;
  uint32_t n = source.Count();
  if (n > Header::kMaxCapacity) return RefuseCapacity();
  if constexpr (kPlain) {
    if (n == 0) {
      Reset();
      return true;
    }
    uint32_t count = Count();
    m_header.SetCount(0);  // nothing worth carrying into new storage
    if (!Reserve(n, heap)) {
      m_header.SetCount(count);
      return false;
    }
    std::memcpy(static_cast<void*>(m_data), static_cast<const void*>(source.m_data), size_t(n) * sizeof(T));
    m_header.SetCount(n);
    return true;
  } else {
    if (Capacity() >= n) {
      DestroyLive();
      m_header.SetCount(0);
      for (uint32_t i = 0; i < n; ++i) ::new (static_cast<void*>(m_data + i)) T(source.m_data[i]);
      m_header.SetCount(n);
      return true;
    }
    // Copies are built in fresh storage first, so a failure leaves this array as it was.
    T* fresh = static_cast<T*>(AllocElements(n, sizeof(T), alignof(T), heap));
    if (!fresh) return false;
    uint32_t built = 0;
    try {
      for (; built < n; ++built) ::new (static_cast<void*>(fresh + built)) T(source.m_data[built]);
    } catch (...) {
      while (built > 0) fresh[--built].~T();
      FreeElements(fresh);
      throw;
    }
    DestroyLive();
    InstallBuffer(fresh, n, n, true, true);
    return true;
  }
}

template <typename T, typename Header>
void ArrayCore<T, Header>::TakeFrom(ArrayCore& other) {
  if (other.m_header.OwnsStorage() && other.m_header.OwnsElements()) {
    m_data = other.m_data;
    m_header.Install(other.Count(), other.Capacity(), true, true);
    other.m_data = nullptr;
    other.m_header.Install(0, 0, true, true);
  } else if constexpr (std::is_copy_constructible_v<T>) {
    Assign(other);
  } else {
    if (!Reserve(other.Count())) return;
    for (T& e : other) Emplace(nullptr, std::move(e));
    other.Clear();
  }
}

}  // namespace EngineArrayDetail
