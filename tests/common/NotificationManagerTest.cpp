/*
 * Drives NotificationManager with receivers that write their deliveries into one shared log, so
 * the order across receivers can be compared as a single list. The fixture holds the log, a
 * manager and three receivers; Post clears the log, posts a name and returns what was recorded. An
 * optional action lets a receiver change registrations, post again or throw in the middle of a
 * delivery. The last test looks at the process-wide instance instead.
 */
#include "common/NotificationManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A manager of the test's own, so tests do not share registrations.
class LocalManager : public NotificationManager {};

// Records each delivery in a shared log as "<id>:<name>", then runs an optional action.
class Receiver : public QXNotification {
 public:
  // The log is borrowed, not owned, and must outlive the receiver.
  Receiver(std::string id, std::vector<std::string>* log) : m_id(std::move(id)), m_log(log) {}
  void OnNotification(const std::string& name, Map<std::string, QXObj>* data) override {
    // The delivery is recorded before the action runs, so it shows up ahead of anything a nested
    // post adds, and also when the action throws.
    m_log->push_back(m_id + ":" + name);
    lastData = data;
    if (action) action(data);
  }
  std::function<void(Map<std::string, QXObj>*)> action;
  Map<std::string, QXObj>* lastData = nullptr;

 private:
  std::string m_id;
  std::vector<std::string>* m_log;
};

class NotificationManagerTest : public ::testing::Test {
 protected:
  // Declared ahead of the receivers, which hold its address, so it is destroyed after them.
  std::vector<std::string> log;
  LocalManager manager;
  Receiver a{"a", &log}, b{"b", &log}, c{"c", &log};

  // Returns a copy of the log, holding only the deliveries of this one post, nested posts
  // included. The receivers get a null data pointer.
  std::vector<std::string> Post(const std::string& name) {
    log.clear();
    manager.PostNotification(name, nullptr);
    return log;
  }
  using Log = std::vector<std::string>;
};

TEST_F(NotificationManagerTest, DeliversPerNameInRegistrationOrder) {
  EXPECT_TRUE(manager.AddNotification("x", &b));
  manager.AddNotification("y", &a);
  manager.AddNotification("x", &a);
  manager.AddNotification("X", &c);  // names are case-sensitive
  manager.AddNotification("x", &c);
  manager.AddNotification("y", &b);

  EXPECT_EQ(Post("x"), (Log{"b:x", "a:x", "c:x"}));
  EXPECT_EQ(Post("y"), (Log{"a:y", "b:y"}));
  EXPECT_EQ(Post("X"), (Log{"c:X"}));
  EXPECT_EQ(Post("none"), Log{});
}

TEST_F(NotificationManagerTest, DuplicateRegistrationsAndRemovalOfTheEarliest) {
  manager.AddNotification("x", &a);
  manager.AddNotification("x", &b);
  manager.AddNotification("x", &a);
  EXPECT_EQ(Post("x"), (Log{"a:x", "b:x", "a:x"}));

  manager.RemoveNotification("x", &a);  // the earlier of the two
  // Removing the later registration instead would have left a before b, so the order shows which
  // of the two went.
  EXPECT_EQ(Post("x"), (Log{"b:x", "a:x"}));

  manager.RemoveNotification("y", &b);  // wrong name
  manager.RemoveNotification("x", &c);  // never registered
  EXPECT_EQ(Post("x"), (Log{"b:x", "a:x"}));
}

TEST_F(NotificationManagerTest, EveryReceiverSharesTheSameData) {
  manager.AddNotification("x", &a);
  manager.AddNotification("x", &b);
  // a was registered first and so runs first; what it writes into the map is there when b is
  // called.
  a.action = [](Map<std::string, QXObj>* data) { (*data)["seen"] = QXObj(1); };
  Map<std::string, QXObj> data;
  manager.PostNotification("x", &data);
  EXPECT_EQ(a.lastData, &data);
  EXPECT_EQ(b.lastData, &data);
  EXPECT_EQ(data["seen"].ToInt(), 1);
}

TEST_F(NotificationManagerTest, ChangesDuringAPostTakeEffectFromTheNextPost) {
  manager.AddNotification("x", &a);
  manager.AddNotification("x", &b);
  manager.AddNotification("x", &c);
  Receiver added{"new", &log};
  // a removes itself and c, and registers a new receiver.
  a.action = [&](Map<std::string, QXObj>*) {
    manager.RemoveNotification("x", &a);
    manager.RemoveNotification("x", &c);
    manager.AddNotification("x", &added);
  };
  // A post works on the list as it stood at the start: c is still called although a has just
  // removed it, and the new receiver waits. The second post sees b and then the newcomer.
  EXPECT_EQ(Post("x"), (Log{"a:x", "b:x", "c:x"}));
  EXPECT_EQ(Post("x"), (Log{"b:x", "new:x"}));
}

TEST_F(NotificationManagerTest, AReceiverMayPostAgainAndAnExceptionEndsThePost) {
  manager.AddNotification("x", &a);
  manager.AddNotification("y", &b);
  manager.AddNotification("x", &c);
  // The nested post of y finishes before c gets x. A non-recursive lock held during delivery would
  // block here.
  a.action = [&](Map<std::string, QXObj>*) { manager.PostNotification("y", nullptr); };
  EXPECT_EQ(Post("x"), (Log{"a:x", "b:y", "c:x"}));

  a.action = [](Map<std::string, QXObj>*) { throw std::runtime_error("receiver failed"); };
  // The throwing call goes to the manager directly, not through Post, so the log has to be cleared
  // by hand.
  log.clear();
  EXPECT_THROW(manager.PostNotification("x", nullptr), std::runtime_error);
  EXPECT_EQ(log, (Log{"a:x"}));
  // The lock was released: another thread can register.
  std::thread([&] { manager.AddNotification("z", &b); }).join();
  EXPECT_EQ(Post("z"), (Log{"b:z"}));
}

TEST(NotificationManagerInstance, IsOnePerProcess) {
  NotificationManager* first = NotificationManager::GetInstance();
  ASSERT_NE(first, nullptr);
  NotificationManager* fromThread = nullptr;
  // Asking from a second thread shows that the instance belongs to the process and not to the
  // calling thread.
  std::thread([&] { fromThread = NotificationManager::GetInstance(); }).join();
  EXPECT_EQ(first, fromThread);
}

}  // namespace
