#include "platform/foundation/NSObject.h"

namespace foundation {

namespace {

// The innermost pool of this thread; pools link to the one they were opened in.
thread_local NSAutoreleasePool* t_innermostPool = nullptr;

// Objects autoreleased while no pool was in place: kept until the thread ends rather than
// released early (which would destroy an object its caller still uses).
struct ThreadLeftovers {
  std::vector<Ref<NSObject>> objects;
  ~ThreadLeftovers() {
    while (!objects.empty()) {
      std::vector<Ref<NSObject>> batch;
      batch.swap(objects);
    }
  }
};
thread_local ThreadLeftovers t_leftovers;

// Objects waiting to be destroyed on this thread (see NSObject::Dispose). Plain data, so it
// is usable at any point of the thread's exit, also from other thread-local destructors.
struct PendingDisposals {
  bool disposing;
  const NSObject* first;
};
thread_local PendingDisposals t_disposals{false, nullptr};

}  // namespace

void NSObject::Dispose(const NSObject* object) noexcept {
  PendingDisposals& pending = t_disposals;
  if (pending.disposing) {
    object->m_nextDisposal = pending.first;
    pending.first = object;
    return;
  }
  pending.disposing = true;
  delete object;
  while (const NSObject* next = pending.first) {
    pending.first = next->m_nextDisposal;
    delete next;
  }
  pending.disposing = false;
}

NSObject* NSObject::autorelease() {
  NSAutoreleasePool::addObject(this);
  return this;
}

void NSObject::performSelector(SEL selector, NSObject* argument) {
  if (!selector) throw NSException(NSInvalidArgumentException, "performSelector: with a null selector");
  selector->perform(this, argument);
}

namespace detail {

void ThrowUnrecognizedSelector() {
  throw NSException(NSInvalidArgumentException, "unrecognized selector sent to instance");
}

void ThrowWrongArgument() {
  throw NSException(NSInvalidArgumentException,
                    "the argument is not of the class the selector's method takes");
}

}  // namespace detail

NSAutoreleasePool::NSAutoreleasePool() : m_outer(t_innermostPool) { t_innermostPool = this; }

NSAutoreleasePool::~NSAutoreleasePool() {
  drain();
  if (t_innermostPool == this) {
    t_innermostPool = m_outer;
    return;
  }
  // Destroyed out of order: unlink this pool from the chain so the inner ones stay valid.
  for (NSAutoreleasePool* pool = t_innermostPool; pool; pool = pool->m_outer) {
    if (pool->m_outer == this) {
      pool->m_outer = m_outer;
      break;
    }
  }
}

void NSAutoreleasePool::drain() noexcept {
  // A released object's destructor may autorelease again into this pool: repeat until empty.
  while (!m_objects.empty()) {
    std::vector<Ref<NSObject>> batch;
    batch.swap(m_objects);
  }
}

void NSAutoreleasePool::addObject(NSObject* object) {
  if (!object) return;
  if (t_innermostPool) {
    t_innermostPool->m_objects.emplace_back(object);
  } else {
    t_leftovers.objects.emplace_back(object);
  }
}

}  // namespace foundation
