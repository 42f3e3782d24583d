#include "common/TVLEvent.h"

#include <string>

using namespace foundation;

void _TVLEventHandler::Raise(NSObject* argument) {
  if (HandlerObject) HandlerObject->performSelector(HandlerSelector, argument);
}

TVLEvent::TVLEvent() : m_HandlerArray(make<NSMutableArray>()) {}

void TVLEvent::CheckNotRaising(const char* operation) const {
  if (m_raising > 0) {
    throw NSException(NSGenericException,
                      std::string("TVLEvent: ") + operation + " while the event is being raised");
  }
}

void TVLEvent::AddHandler(NSObject* target, SEL selector) {
  CheckNotRaising("AddHandler");
  m_HandlerArray->addObject(make<_TVLEventHandler>(target, selector));
}

void TVLEvent::RemoveHandler(NSObject* target, SEL selector) {
  CheckNotRaising("RemoveHandler");
  for (std::size_t i = 0; i < m_HandlerArray->count(); ++i) {
    auto* handler = static_cast<_TVLEventHandler*>(m_HandlerArray->objectAtIndex(i).get());
    if (handler->compare(target, selector)) {
      // By position: removeObject would take every equal entry, and handlers compare by
      // identity anyway.
      m_HandlerArray->removeObjectAtIndex(i);
      return;
    }
  }
}

void TVLEvent::Raise(NSObject* argument) {
  struct RaisingScope {
    unsigned& depth;
    explicit RaisingScope(unsigned& d) : depth(d) { ++depth; }
    ~RaisingScope() { --depth; }
  } scope(m_raising);
  // The enumeration would also report a change to the list; CheckNotRaising reports it
  // first, where it is made.
  for (const Ref<NSObject>& handler : *m_HandlerArray) {
    static_cast<_TVLEventHandler*>(handler.get())->Raise(argument);
  }
}
