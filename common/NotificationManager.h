#pragma once
// The notification bus core: a process-wide registry of named notifications. Receivers are
// QXNotification objects registered under a name; a post delivers the name and a Map of
// values to every receiver of that name, synchronously, on the posting thread.

#include "common/QXObj.h"
#include "log/CriticalSection.h"

#include <map>
#include <memory>
#include <string>

// A receiver of notifications. The manager stores plain pointers and never deletes one: who
// registers a receiver keeps it alive while it is registered.
//
// A receiver owned by a std::shared_ptr is also kept alive by each post that is delivering to
// it, so it may be unregistered and released while a post (on this or another thread) has yet
// to reach it.
class QXNotification : public std::enable_shared_from_this<QXNotification> {
 public:
  virtual void OnNotification(const std::string& name, Map<std::string, QXObj>* data) = 0;
  virtual ~QXNotification() = default;
};

class NotificationManager {
 public:
  // The one manager of the process, created on the first call and never destroyed.
  static NotificationManager* GetInstance();

  // Registers `receiver` under `name`, after the receivers already there (a receiver may be
  // registered any number of times). Always true.
  bool AddNotification(const std::string& name, QXNotification* receiver);
  // Removes the earliest registration of exactly this receiver under `name`, if any. The
  // receiver itself is untouched.
  void RemoveNotification(const std::string& name, QXNotification* receiver);
  // Calls OnNotification(name, data) on every receiver registered under `name` when the
  // post starts, in registration order, with the same `data` pointer. Receivers run without
  // the lock held, so they may add, remove and post themselves; registrations changed during
  // delivery take effect from the next post.
  void PostNotification(const std::string& name, Map<std::string, QXObj>* data);

  NotificationManager(const NotificationManager&) = delete;
  NotificationManager& operator=(const NotificationManager&) = delete;

 protected:
  // Tests construct their own managers; the process uses GetInstance.
  NotificationManager() = default;
  ~NotificationManager() = default;

 private:
  // Entries with the same name stay in the order they were added.
  std::multimap<std::string, QXNotification*> m_notifications;
  CriticalSection m_cs;
};
