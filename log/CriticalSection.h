#pragma once
// CriticalSection: one recursive pthread mutex. The same thread may take it again while
// holding it, so a callback run under the lock may re-enter the locked component.

#include <pthread.h>

class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Lock();
  void Unlock();

 private:
  pthread_mutex_t m_mutex;
};

// Holds a CriticalSection for the life of the guard.
class CritScope {
 public:
  explicit CritScope(CriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
  ~CritScope() { m_cs.Unlock(); }
  CritScope(const CritScope&) = delete;
  CritScope& operator=(const CritScope&) = delete;

 private:
  CriticalSection& m_cs;
};
