// A one-value setting or counter that a method changes while other threads
// read it (a property getter, an abort test): every load and store is an
// indivisible relaxed atomic, so a reader sees the old or the new value,
// never a torn one, and takes no lock. It reads and assigns like the plain
// value it replaces.
#pragma once

#include <atomic>
#include <type_traits>

namespace varnok {

template <class T>
class Relaxed {
  static_assert(std::is_trivially_copyable_v<T>, "a relaxed value is one plain value");

 public:
  constexpr Relaxed() noexcept : m_v(T{}) {}
  constexpr explicit Relaxed(T v) noexcept : m_v(v) {}
  Relaxed(const Relaxed& o) noexcept : m_v(o.load()) {}
  Relaxed& operator=(const Relaxed& o) noexcept {
    store(o.load());
    return *this;
  }
  Relaxed& operator=(T v) noexcept {
    store(v);
    return *this;
  }
  operator T() const noexcept { return load(); }  // NOLINT

  T load() const noexcept { return m_v.load(std::memory_order_relaxed); }
  void store(T v) noexcept { m_v.store(v, std::memory_order_relaxed); }
  T exchange(T v) noexcept { return m_v.exchange(v, std::memory_order_relaxed); }

  // Read-modify-write steps of integer counters, each one indivisible.
  template <class U = T,
            class = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
  T operator+=(T d) noexcept {
    return m_v.fetch_add(d, std::memory_order_relaxed) + d;
  }
  template <class U = T,
            class = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
  T operator-=(T d) noexcept {
    return m_v.fetch_sub(d, std::memory_order_relaxed) - d;
  }
  template <class U = T,
            class = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
  T operator++() noexcept {
    return *this += 1;
  }
  template <class U = T,
            class = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
  T operator--() noexcept {
    return *this -= 1;
  }
  template <class U = T,
            class = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
  T operator++(int) noexcept {
    return m_v.fetch_add(1, std::memory_order_relaxed);
  }
  template <class U = T,
            class = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
  T operator--(int) noexcept {
    return m_v.fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  std::atomic<T> m_v;
};

}  // namespace varnok
