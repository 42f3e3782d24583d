/*
 * Wraps one pthread mutex, made recursive at construction, so each Lock needs its own Unlock
 * before another thread can enter.
 */
#include "log/CriticalSection.h"

CriticalSection::CriticalSection() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&m_mutex); }

void CriticalSection::Lock() { pthread_mutex_lock(&m_mutex); }

void CriticalSection::Unlock() { pthread_mutex_unlock(&m_mutex); }
