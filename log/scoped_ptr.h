/*
 * Holds one raw pointer; with copying deleted, ownership leaves only through release or swap.
 */
#pragma once
// talk_base::scoped_ptr: a single owner of one heap object, deleted when the owner goes.

#include <cstddef>
#include <utility>

namespace talk_base {

template <typename T>
class scoped_ptr {
 public:
  explicit scoped_ptr(T* p = nullptr) noexcept : m_ptr(p) {}
  ~scoped_ptr() { delete m_ptr; }

  scoped_ptr(const scoped_ptr&) = delete;
  scoped_ptr& operator=(const scoped_ptr&) = delete;

  void reset(T* p = nullptr) noexcept {
    // Without this test, resetting to the held pointer would delete the object still kept.
    if (p != m_ptr) {
      // The new pointer is stored before the delete, so a destructor reaching back here finds it.
      T* old = m_ptr;
      m_ptr = p;
      delete old;
    }
  }
  T* release() noexcept { return std::exchange(m_ptr, nullptr); }
  void swap(scoped_ptr& other) noexcept { std::swap(m_ptr, other.m_ptr); }

  T* get() const noexcept { return m_ptr; }
  T& operator*() const { return *m_ptr; }
  T* operator->() const noexcept { return m_ptr; }
  explicit operator bool() const noexcept { return m_ptr != nullptr; }

 private:
  T* m_ptr;
};

}  // namespace talk_base
