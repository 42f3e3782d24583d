#pragma once
// The Cocoa side of the notification bus: observers register a selector for a notification
// name, and a post with an NSDictionary reaches each of them as its own NSMutableDictionary
// built from the posted values.

#include "common/CocoaConversion.h"
#include "common/NotificationManager.h"
#include "log/CriticalSection.h"
#include "platform/foundation/Foundation.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

// The receiver the translator registers for one observer and selector. The observer is not
// retained: it must stay alive while registered.
class NotificationReceiverApple : public QXNotification {
 public:
  NotificationReceiverApple(foundation::NSObject* observer, foundation::SEL selector)
      : m_observer(observer), m_selector(selector) {}
  // Builds a new dictionary from `data` inside its own autorelease pool and performs the
  // selector on the observer with it. The name is not passed on.
  void OnNotification(const std::string& name, Map<std::string, QXObj>* data) override;
  ~NotificationReceiverApple() override = default;

 private:
  foundation::NSObject* const m_observer;
  const foundation::SEL m_selector;
};

class NotificationTranslatorApple : public foundation::NSObject {
 public:
  // The shared translator, created on the first call (which also creates the process-wide
  // NotificationManager) and kept for the life of the process.
  static NotificationTranslatorApple* defaultNotificationTranslator();

  // Works on NotificationManager::GetInstance().
  NotificationTranslatorApple();
  ~NotificationTranslatorApple() override;

  // Registers a new receiver that performs `selector` on `observer` for posts of `name`, and
  // returns it as the handle. Every call gives a new handle, also for a pair already
  // registered. A name with no UTF-8 form is taken as the empty name.
  void* AddNotification(const foundation::NSString* name, foundation::NSObject* observer,
                        foundation::SEL selector);
  // Passes `name` and the handle to the manager's RemoveNotification. When the handle is a
  // receiver this translator added under `name`, it is also released (at once, or when the
  // posts delivering to it at the moment have finished) and must not be used again; any
  // other receiver is left to whoever made it.
  void RemoveNotification(const foundation::NSString* name, void* handle);
  // Delivers the dictionary's values (NSDictionaryToMap; none for a null dictionary) to every
  // receiver of `name` before it returns.
  void PostNotification(const foundation::NSString* name, const foundation::NSDictionary* data);

  NotificationManager* m_pNotificationManager() const noexcept { return _m_pNotificationManager.load(); }
  void setM_pNotificationManager(NotificationManager* manager) noexcept { _m_pNotificationManager.store(manager); }

 private:
  struct Registration {
    std::string name;
    NotificationManager* manager;
    std::shared_ptr<NotificationReceiverApple> receiver;
  };

  std::atomic<NotificationManager*> _m_pNotificationManager{nullptr};
  // The receivers this translator created, by handle; guarded by m_cs.
  std::map<void*, Registration> m_receivers;
  CriticalSection m_cs;
};
