#include "common/NotificationTranslatorApple.h"

using namespace foundation;

namespace {

std::string NameOf(const NSString* name) {
  const char* text = name ? name->cStringUsingEncoding(NSUTF8StringEncoding) : nullptr;
  return text ? std::string(text) : std::string();
}

}  // namespace

void NotificationReceiverApple::OnNotification(const std::string& /*name*/, Map<std::string, QXObj>* data) {
  NSAutoreleasePool pool;
  Ref<NSMutableDictionary> dictionary = make<NSMutableDictionary>();
  if (data) MapToNSDictionary(*data, dictionary.get());
  if (m_observer) m_observer->performSelector(m_selector, dictionary.get());
  // The dictionary goes with this reference unless the observer kept it; the pool then
  // releases whatever the observer autoreleased.
}

NotificationTranslatorApple* NotificationTranslatorApple::defaultNotificationTranslator() {
  static NotificationTranslatorApple* const shared = [] {
    auto* translator = new NotificationTranslatorApple();
    translator->retain();  // held for the life of the process
    return translator;
  }();
  return shared;
}

NotificationTranslatorApple::NotificationTranslatorApple() {
  setM_pNotificationManager(NotificationManager::GetInstance());
}

NotificationTranslatorApple::~NotificationTranslatorApple() {
  // Receivers still registered go with the translator that made them.
  for (auto& [handle, registration] : m_receivers) {
    registration.manager->RemoveNotification(registration.name, registration.receiver.get());
  }
}

void* NotificationTranslatorApple::AddNotification(const NSString* name, NSObject* observer, SEL selector) {
  NotificationManager* manager = m_pNotificationManager();
  if (!manager) return nullptr;
  std::string text = NameOf(name);
  auto receiver = std::make_shared<NotificationReceiverApple>(observer, selector);
  QXNotification* handle = receiver.get();
  CritScope lock(m_cs);
  m_receivers.emplace(handle, Registration{text, manager, receiver});
  manager->AddNotification(text, handle);
  return handle;
}

void NotificationTranslatorApple::RemoveNotification(const NSString* name, void* handle) {
  std::shared_ptr<NotificationReceiverApple> removed;  // released after the lock
  std::string text = NameOf(name);
  auto* receiver = static_cast<QXNotification*>(handle);
  CritScope lock(m_cs);
  auto it = m_receivers.find(handle);
  if (it == m_receivers.end() || it->second.name != text) {
    // Not a registration this translator made under this name: the manager decides, as for
    // any receiver registered with it directly. Only receivers made here are released here.
    if (NotificationManager* manager = m_pNotificationManager()) {
      manager->RemoveNotification(text, receiver);
    }
    return;
  }
  it->second.manager->RemoveNotification(text, receiver);
  removed = std::move(it->second.receiver);
  m_receivers.erase(it);
}

void NotificationTranslatorApple::PostNotification(const NSString* name, const NSDictionary* data) {
  NotificationManager* manager = m_pNotificationManager();
  if (!manager) return;
  Map<std::string, QXObj> map;
  NSDictionaryToMap(data, map);
  manager->PostNotification(NameOf(name), &map);
}
