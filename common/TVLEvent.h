#pragma once
// A multicast event: an ordered list of target and selector pairs, all performed with one
// argument when the event is raised. Targets are not retained: remove a handler before its
// target goes away. An event has no lock; use it from one thread at a time.

#include "platform/foundation/Foundation.h"

// One target and selector of an event.
class _TVLEventHandler : public foundation::NSObject {
 public:
  // initWith:Selector:
  _TVLEventHandler(foundation::NSObject* object, foundation::SEL selector)
      : HandlerObject(object), HandlerSelector(selector) {}
  // Whether this handler is exactly this target and selector (by identity).
  bool compare(const foundation::NSObject* object, foundation::SEL selector) const noexcept {
    return object == HandlerObject && selector == HandlerSelector;
  }
  // Performs the selector on the target with the argument.
  void Raise(foundation::NSObject* argument);

 private:
  foundation::NSObject* const HandlerObject;
  const foundation::SEL HandlerSelector;
};

class TVLEvent : public foundation::NSObject {
 public:
  TVLEvent();

  // Appends a handler; the same pair may be added more than once.
  void AddHandler(foundation::NSObject* target, foundation::SEL selector);
  // Removes the earliest handler with exactly this target and selector, if any.
  void RemoveHandler(foundation::NSObject* target, foundation::SEL selector);
  // Performs every handler, in the order added, with `argument`. A handler that throws ends
  // the raise. Adding or removing a handler of this event while it is being raised throws an
  // NSException (NSGenericException) from AddHandler/RemoveHandler and leaves the list as it
  // was.
  void Raise(foundation::NSObject* argument);

  std::size_t count() const noexcept { return m_HandlerArray->count(); }

 private:
  void CheckNotRaising(const char* operation) const;

  foundation::Ref<foundation::NSMutableArray> m_HandlerArray;
  // How many Raise calls of this event are running (a handler may raise it again).
  unsigned m_raising = 0;
};
