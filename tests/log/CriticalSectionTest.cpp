#include "log/CriticalSection.h"
#include "log/scoped_ptr.h"

#include <gtest/gtest.h>

#include <thread>

TEST(CriticalSection, SameThreadTakesItTwice) {
  CriticalSection cs;
  cs.Lock();
  cs.Lock();  // recursive: must not deadlock
  cs.Unlock();
  cs.Unlock();
  // Another thread can take it once the owner has released both holds.
  bool taken = false;
  std::thread t([&] {
    CritScope guard(cs);
    taken = true;
  });
  t.join();
  EXPECT_TRUE(taken);
}

TEST(ScopedPtr, DeletesOnDestructionAndReset) {
  struct Counted {
    int* deletions;
    ~Counted() { ++*deletions; }
  };
  int deletions = 0;
  {
    talk_base::scoped_ptr<Counted> p(new Counted{&deletions});
    p.reset(new Counted{&deletions});
    EXPECT_EQ(deletions, 1);
  }
  EXPECT_EQ(deletions, 2);
}
