#include "common/NotificationManager.h"

#include <utility>
#include <vector>

NotificationManager* NotificationManager::GetInstance() {
  // Never destroyed: receivers may still be unregistering while the process exits.
  static NotificationManager* const instance = new NotificationManager();
  return instance;
}

bool NotificationManager::AddNotification(const std::string& name, QXNotification* receiver) {
  CritScope lock(m_cs);
  // multimap::insert places the entry after every entry with an equal key.
  m_notifications.insert(std::make_pair(name, receiver));
  return true;
}

void NotificationManager::RemoveNotification(const std::string& name, QXNotification* receiver) {
  CritScope lock(m_cs);
  auto [first, last] = m_notifications.equal_range(name);
  for (auto it = first; it != last; ++it) {
    if (it->second == receiver) {
      m_notifications.erase(it);
      return;
    }
  }
}

void NotificationManager::PostNotification(const std::string& name, Map<std::string, QXObj>* data) {
  struct Delivery {
    QXNotification* receiver;
    std::shared_ptr<QXNotification> keepAlive;  // set for receivers owned by a shared_ptr
  };
  std::vector<Delivery> deliveries;
  {
    CritScope lock(m_cs);
    auto [first, last] = m_notifications.equal_range(name);
    for (auto it = first; it != last; ++it) {
      deliveries.push_back({it->second, it->second->weak_from_this().lock()});
    }
  }
  for (const Delivery& delivery : deliveries) delivery.receiver->OnNotification(name, data);
}
