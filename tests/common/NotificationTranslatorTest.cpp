/*
 * Checks the translator that lets an observer object with a selector take part in a
 * NotificationManager, which itself deals in QXNotification receivers and maps of QXObj.
 * AddNotification returns an opaque handle standing for the receiver it registered, and
 * RemoveNotification needs that handle together with the same name. Data posted through the
 * translator reaches each observer as a dictionary of its own. Fixture tests work on a local
 * manager; the last test uses the shared translator and the process-wide manager, so it has to
 * take its registration back.
 */
#include "common/NotificationTranslatorApple.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace foundation;

namespace {

class LocalManager : public NotificationManager {};

// An observer that keeps every dictionary it receives and may run an action on delivery.
class Observer : public NSObject {
 public:
  void OnData(NSDictionary* dictionary) {
    // The stored Ref retains the dictionary, so tests can inspect it after the post has ended. It
    // is stored before the action runs, so an action that edits the dictionary edits the recorded
    // one.
    received.emplace_back(dictionary);
    if (action) action(dictionary);
  }
  void OnOther(NSDictionary* dictionary) { others.emplace_back(dictionary); }
  std::vector<Ref<NSDictionary>> received, others;
  std::function<void(NSDictionary*)> action;
};

constexpr SEL kOnData = selector<&Observer::OnData>();

class TranslatorTest : public ::testing::Test {
 protected:
  LocalManager manager;
  Ref<NotificationTranslatorApple> translator = make<NotificationTranslatorApple>();
  Ref<Observer> observer = make<Observer>();
  Ref<NSString> name = "Changed"_ns;

  // Points the translator at the fixture's manager before a test registers or posts, so that
  // direct calls on that manager and calls through the translator meet in the same place.
  void SetUp() override { translator->setM_pNotificationManager(&manager); }
  void Post(const NSDictionary* data = nullptr) { translator->PostNotification(name.get(), data); }
  // Turns a handle back into its receiver and returns a weak reference, which shows when the
  // receiver dies without keeping it alive. The handle must still be registered when this is
  // called.
  static std::weak_ptr<QXNotification> Watch(void* handle) {
    return static_cast<QXNotification*>(handle)->weak_from_this();
  }
};

TEST_F(TranslatorTest, EachRegistrationIsItsOwnHandle) {
  void* first = translator->AddNotification(name.get(), observer.get(), kOnData);
  // The same name, observer and selector give a second, separate registration, so one post
  // delivers twice.
  void* second = translator->AddNotification(name.get(), observer.get(), kOnData);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  Post();
  EXPECT_EQ(observer->received.size(), 2u);

  translator->RemoveNotification("Other"_ns.get(), first);  // wrong name: nothing changes
  Post();
  // Two more deliveries bring the count from 2 to 4: a valid handle under the wrong name removes
  // nothing.
  EXPECT_EQ(observer->received.size(), 4u);

  // Taken before the removal, since the handle may not be used once its receiver is gone.
  std::weak_ptr<QXNotification> receiver = Watch(first);
  translator->RemoveNotification(name.get(), first);
  EXPECT_TRUE(receiver.expired());  // the receiver goes with its registration
  Post();
  // Only the second registration is left, so the count rises by one, from 4 to 5.
  EXPECT_EQ(observer->received.size(), 5u);
}

TEST_F(TranslatorTest, HandlesItDidNotMakeGoToTheManager) {
  // A receiver registered with the manager directly, not through this translator.
  struct Counting : QXNotification {
    void OnNotification(const std::string&, Map<std::string, QXObj>*) override { ++calls; }
    int calls = 0;
  };
  auto foreign = std::make_shared<Counting>();
  manager.AddNotification("Changed", foreign.get());
  Post();
  EXPECT_EQ(foreign->calls, 1);
  translator->RemoveNotification("Other"_ns.get(), foreign.get());  // not under that name
  Post();
  EXPECT_EQ(foreign->calls, 2);
  // A handle the translator did not create is passed on to the manager, which removes the
  // registration by name and pointer. Ownership does not change hands.
  translator->RemoveNotification(name.get(), foreign.get());
  Post();
  EXPECT_EQ(foreign->calls, 2);
  // It stays its owner's: still alive, still usable.
  EXPECT_EQ(foreign.use_count(), 1);
  manager.AddNotification("Changed", foreign.get());
  Post();
  EXPECT_EQ(foreign->calls, 3);
  // The receiver is a local and is destroyed before the fixture's manager, so its registration is
  // taken back first.
  manager.RemoveNotification("Changed", foreign.get());
}

TEST_F(TranslatorTest, ObserverGetsTheValuesInADictionaryOfItsOwn) {
  Ref<Observer> other = make<Observer>();
  translator->AddNotification(name.get(), observer.get(), kOnData);
  translator->AddNotification(name.get(), other.get(), kOnData);
  // A registration under another name must stay silent when "Changed" is posted; the check on
  // others below relies on it.
  translator->AddNotification("Elsewhere"_ns.get(), other.get(), selector<&Observer::OnOther>());
  // The first observer scribbles on its dictionary; the second must not see it.
  observer->action = [](NSDictionary* d) { static_cast<NSMutableDictionary*>(d)->setValue(nullptr, "text"_ns); };

  // Each entry tries a different conversion: text outside ASCII, a number too large for 32 bits, a
  // null, and a nested dictionary.
  Ref<NSDictionary> data(new NSDictionary{
      {"text"_ns, "h\xC3\xA9"_ns},
      {"big"_ns, NSNumber::numberWithLongLong(1LL << 40)},
      {"none"_ns, NSNull::null()},
      {"nested"_ns, Ref<NSObject>(new NSDictionary{{"k"_ns, "v"_ns}})},
  });
  Post(data.get());

  ASSERT_EQ(other->received.size(), 1u);
  EXPECT_TRUE(other->others.empty());
  Ref<NSDictionary> got = other->received[0];
  // The two observers hold different dictionary objects, which is what keeps the edit made by the
  // first from reaching the second.
  EXPECT_NE(got.get(), observer->received[0].get());
  EXPECT_TRUE(got->isKindOfClass<NSMutableDictionary>());
  EXPECT_EQ(got->count(), 4u);
  EXPECT_TRUE(got->objectForKey("text")->isEqual("h\xC3\xA9"_ns.get()));
  // 1LL << 40 is 1099511627776; it comes through whole, so the value is not narrowed to an int on
  // the way.
  EXPECT_TRUE(got->objectForKey("big")->isEqual(NSNumber::numberWithLongLong(1LL << 40).get()));
  EXPECT_EQ(got->objectForKey("none").get(), NSNull::null());
  // The contents of a nested dictionary are not carried across. Its key survives with a null
  // value, which is why the count above is still 4.
  EXPECT_EQ(got->objectForKey("nested").get(), NSNull::null());
  // Kept after the post, the dictionary is still there, held by the observer alone.
  EXPECT_EQ(got->retainCount(), 2u);  // observer's vector + `got`
  // Setting a nil value removes the key, so the first observer's own dictionary drops from 4
  // entries to 3.
  EXPECT_EQ(observer->received[0]->count(), 3u);
}

TEST_F(TranslatorTest, NilDictionaryGivesEveryObserverAnEmptyOne) {
  Ref<Observer> other = make<Observer>();
  translator->AddNotification(name.get(), observer.get(), kOnData);
  translator->AddNotification(name.get(), other.get(), kOnData);
  Post(nullptr);
  ASSERT_EQ(observer->received.size(), 1u);
  ASSERT_EQ(other->received.size(), 1u);
  // Observers receive a real, empty dictionary when nothing was posted with the name, so they need
  // no null check.
  EXPECT_EQ(observer->received[0]->count(), 0u);
  EXPECT_EQ(other->received[0]->count(), 0u);
}

TEST_F(TranslatorTest, RemovingDuringAPostKeepsReceiversAliveUntilItEnds) {
  Ref<Observer> second = make<Observer>();
  void* own = translator->AddNotification(name.get(), observer.get(), kOnData);
  void* secondHandle = translator->AddNotification(name.get(), second.get(), kOnData);
  // Both receivers are watched before the post, because the removals inside it end the life of the
  // handles.
  std::weak_ptr<QXNotification> ownReceiver = Watch(own), secondReceiver = Watch(secondHandle);

  // The first observer removes itself and the second one during delivery.
  observer->action = [&](NSDictionary*) {
    translator->RemoveNotification(name.get(), own);
    translator->RemoveNotification(name.get(), secondHandle);
    EXPECT_FALSE(ownReceiver.expired());  // still delivering
  };
  Post();
  // The second observer was removed before its turn but is still called, so its receiver has to
  // stay alive until the post has finished. Both weak references expire only after that.
  EXPECT_EQ(second->received.size(), 1u);  // in the list when the post began
  EXPECT_TRUE(ownReceiver.expired());
  EXPECT_TRUE(secondReceiver.expired());

  Post();
  EXPECT_EQ(observer->received.size(), 1u);
  EXPECT_EQ(second->received.size(), 1u);
}

TEST_F(TranslatorTest, RegisteringDuringAPostCountsFromTheNextPost) {
  Ref<Observer> late = make<Observer>();
  translator->AddNotification(name.get(), observer.get(), kOnData);
  observer->action = [&](NSDictionary*) {
    translator->AddNotification(name.get(), late.get(), kOnData);
    observer->action = nullptr;
  };
  Post();
  // The late observer joins during the first post and misses it; its first delivery comes with the
  // second post.
  EXPECT_EQ(late->received.size(), 0u);
  Post();
  EXPECT_EQ(late->received.size(), 1u);
}

TEST(DefaultTranslator, IsSharedAndWorksOnTheProcessManager) {
  NotificationTranslatorApple* shared = NotificationTranslatorApple::defaultNotificationTranslator();
  EXPECT_EQ(shared, NotificationTranslatorApple::defaultNotificationTranslator());
  EXPECT_EQ(shared->m_pNotificationManager(), NotificationManager::GetInstance());

  Ref<Observer> observer = make<Observer>();
  void* handle = shared->AddNotification("DefaultTranslatorTest"_ns.get(), observer.get(), kOnData);
  Map<std::string, QXObj> data;
  data["n"] = QXObj(7);
  // Posting straight to the process manager shows that the shared translator registers there, and
  // that a map posted natively is turned into a dictionary too.
  NotificationManager::GetInstance()->PostNotification("DefaultTranslatorTest", &data);
  // The manager outlives this test and the observer does not, so the registration must go before
  // the observer does. The post that follows adds nothing, and the count below stays at 1.
  shared->RemoveNotification("DefaultTranslatorTest"_ns.get(), handle);
  shared->PostNotification("DefaultTranslatorTest"_ns.get(), nullptr);
  ASSERT_EQ(observer->received.size(), 1u);
  EXPECT_EQ(ref_cast<NSNumber>(observer->received[0]->objectForKey("n"))->longLongValue(), 7);
}

}  // namespace
