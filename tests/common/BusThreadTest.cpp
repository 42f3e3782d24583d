// Posting, adding and removing from several threads at once. Built under ThreadSanitizer by
// ./test (the target carries the "tsan" label).
#include "common/NotificationTranslatorApple.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace foundation;

namespace {

class LocalManager : public NotificationManager {};

class CountingReceiver : public QXNotification {
 public:
  // Posts without data raise calls but not withValue, so the two counters tell both kinds of post
  // apart.
  void OnNotification(const std::string&, Map<std::string, QXObj>* data) override {
    if (data && data->count("i")) ++withValue;
    ++calls;
  }
  // Atomic because several posting threads can deliver to the same receiver at once.
  std::atomic<int> calls{0}, withValue{0};
};

class CountingObserver : public NSObject {
 public:
  void OnData(NSDictionary* dictionary) {
    // Each delivery has its own dictionary; read it as an observer would.
    if (dictionary->objectForKey("i")) ++withValue;
    ++calls;
  }
  std::atomic<int> calls{0}, withValue{0};
};

TEST(BusThreads, PostAddAndRemoveFromSeveralThreads) {
  constexpr int kPosters = 2, kChurners = 2, kRounds = 300;
  LocalManager manager;
  Ref<NotificationTranslatorApple> translator = make<NotificationTranslatorApple>();
  translator->setM_pNotificationManager(&manager);

  CountingReceiver permanent;
  Ref<CountingObserver> permanentObserver = make<CountingObserver>();
  // The permanent pair is registered before any thread starts and removed after the join, so it
  // must see every post and its counts can be exact.
  manager.AddNotification("tick", &permanent);
  void* permanentHandle =
      translator->AddNotification("tick"_ns.get(), permanentObserver.get(), selector<&CountingObserver::OnData>());

  // Plain receivers are not owned by the bus: they outlive every thread that may reach them.
  std::vector<CountingReceiver> churnReceivers(kChurners);
  Ref<CountingObserver> churnObserver = make<CountingObserver>();

  std::vector<std::thread> threads;
  for (int p = 0; p < kPosters; ++p) {
    threads.emplace_back([&] {
      Ref<NSString> name = "tick"_ns;
      for (int i = 0; i < kRounds; ++i) {
        Ref<NSDictionary> data(new NSDictionary{{"i"_ns, NSNumber::numberWithInt(i)}, {"flag"_ns, kCFBooleanTrue}});
        translator->PostNotification(name.get(), data.get());
        Map<std::string, QXObj> direct;
        direct["i"] = QXObj(i);
        manager.PostNotification("tick", &direct);
      }
    });
  }
  for (int c = 0; c < kChurners; ++c) {
    // The index is captured by value because the loop variable changes while the thread runs;
    // everything else captured outlives the join.
    threads.emplace_back([&, c] {
      Ref<NSString> name = "tick"_ns;
      for (int i = 0; i < kRounds; ++i) {
        // Both churners register the same observer, so the handle is what names this round's
        // registration when it is removed.
        void* handle = translator->AddNotification(name.get(), churnObserver.get(), selector<&CountingObserver::OnData>());
        manager.AddNotification("tick", &churnReceivers[c]);
        manager.AddNotification("other", &churnReceivers[c]);
        // Runs for i = 0, 10, ... 290, which is 30 posts per churner, all without a value.
        if (i % 10 == 0) translator->PostNotification(name.get(), nullptr);
        manager.RemoveNotification("tick", &churnReceivers[c]);
        manager.RemoveNotification("other", &churnReceivers[c]);
        translator->RemoveNotification(name.get(), handle);
      }
    });
  }
  for (auto& t : threads) t.join();

  // Each poster posts twice a round, once through each side: 2 * 300 * 2 = 1200 with a value, plus
  // 2 * 30 = 60 without, 1260 in all. Exact equality shows that no post was lost or delivered
  // twice.
  const int posts = kPosters * kRounds * 2 + kChurners * (kRounds / 10);
  const int postsWithValue = kPosters * kRounds * 2;
  EXPECT_EQ(permanent.calls, posts);
  EXPECT_EQ(permanent.withValue, postsWithValue);
  EXPECT_EQ(permanentObserver->calls, posts);
  EXPECT_EQ(permanentObserver->withValue, postsWithValue);
  // Each churner's own post always reaches its own registrations.
  EXPECT_GE(churnObserver->calls, kChurners * (kRounds / 10));

  // Only the permanent registrations are left.
  translator->RemoveNotification("tick"_ns.get(), permanentHandle);
  manager.RemoveNotification("tick", &permanent);
  int before = permanent.calls;
  translator->PostNotification("tick"_ns.get(), nullptr);
  // Zeroing the counts makes any delivery from a leftover registration visible below. "other" is
  // first posted here, so it shows whether those removals worked.
  for (auto& r : churnReceivers) r.calls = 0;
  manager.PostNotification("tick", nullptr);
  manager.PostNotification("other", nullptr);
  EXPECT_EQ(permanent.calls, before);
  for (auto& r : churnReceivers) EXPECT_EQ(r.calls, 0);
}

}  // namespace
