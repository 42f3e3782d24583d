/*
 * Checks that an event calls its handlers, each a target and selector pair, in the order they were
 * added, and that its list cannot change while it is being raised. Two Target objects write to one
 * shared log, so "afbg" reads as F on a, then G on b. Raise clears that log first and returns what
 * the handlers wrote; where a raise throws, the log is read directly.
 */
#include "common/TVLEvent.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using namespace foundation;

namespace {

// Appends "<id><method>" to a shared log for every call, then runs an optional action.
class Target : public NSObject {
 public:
  Target(std::string id, std::string* log) : m_id(std::move(id)), m_log(log) {}
  void F(NSObject* argument) {
    *m_log += m_id + "f";
    lastArgument = argument;
    // Runs after the log entry, so an action that throws or raises again has already left its
    // "af".
    if (action) action();
  }
  void G(NSObject*) { *m_log += m_id + "g"; }
  NSObject* lastArgument = nullptr;
  std::function<void()> action;

 private:
  std::string m_id;
  std::string* m_log;
};

constexpr SEL kF = selector<&Target::F>();
constexpr SEL kG = selector<&Target::G>();

class TVLEventTest : public ::testing::Test {
 protected:
  // Declared before the targets because they keep its address.
  std::string log;
  Ref<TVLEvent> event = make<TVLEvent>();
  Ref<Target> a = make<Target>("a", &log), b = make<Target>("b", &log);

  std::string Raise(NSObject* argument = nullptr) {
    log.clear();
    event->Raise(argument);
    return log;
  }
};

TEST_F(TVLEventTest, RaisesEveryHandlerInOrderWithTheArgument) {
  EXPECT_EQ(Raise(), "");  // no handlers
  event->AddHandler(a.get(), kF);
  event->AddHandler(b.get(), kG);
  event->AddHandler(a.get(), kF);  // duplicates are kept
  Ref<NSString> argument = "arg"_ns;
  EXPECT_EQ(Raise(argument.get()), "afbgaf");
  EXPECT_EQ(a->lastArgument, argument.get());
}

TEST_F(TVLEventTest, RemoveTakesTheEarliestIdenticalPairOnly) {
  event->AddHandler(a.get(), kF);
  event->AddHandler(b.get(), kG);
  event->AddHandler(a.get(), kF);
  event->RemoveHandler(a.get(), kG);  // same target, other selector: not a match
  event->RemoveHandler(b.get(), kF);
  EXPECT_EQ(Raise(), "afbgaf");
  event->RemoveHandler(a.get(), kF);
  // The earlier a/F pair went, so the remaining one now runs after b.
  EXPECT_EQ(Raise(), "bgaf");
  event->RemoveHandler(a.get(), kF);
  event->RemoveHandler(b.get(), kG);
  EXPECT_EQ(event->count(), 0u);
  EXPECT_EQ(Raise(), "");
}

TEST_F(TVLEventTest, ChangingTheEventFromItsOwnHandlerIsAnError) {
  event->AddHandler(a.get(), kF);
  event->AddHandler(b.get(), kG);
  const std::function<void()> changes[] = {
      [&] { event->AddHandler(b.get(), kF); },
      [&] { event->RemoveHandler(b.get(), kG); },
      [&] { event->RemoveHandler(a.get(), kF); },
  };
  for (const auto& change : changes) {
    a->action = change;
    log.clear();
    // Caught by hand, since EXPECT_THROW would not give access to the name and reason.
    try {
      event->Raise(nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const NSException& e) {
      EXPECT_EQ(e.name(), NSGenericException);
      EXPECT_NE(std::string(e.reason()).find("being raised"), std::string::npos);
    }
    // The exception left Raise from inside the first handler, so G on b never ran.
    EXPECT_EQ(log, "af");
    EXPECT_EQ(event->count(), 2u);  // the list is as it was
  }
  // A handler that throws ends the raise; the event is usable afterwards.
  a->action = [] { throw std::runtime_error("handler failed"); };
  EXPECT_THROW(Raise(), std::runtime_error);
  a->action = nullptr;
  // Accepted only if the event stopped counting as being raised when the exception passed through
  // it.
  event->AddHandler(b.get(), kF);
  EXPECT_EQ(Raise(), "afbgbf");
}

TEST_F(TVLEventTest, AHandlerMayRaiseTheEventAgain) {
  int depth = 0;
  event->AddHandler(a.get(), kF);
  // Depth goes 1, 2, 3: the first two calls raise again and the third stops, which gives three
  // "af" entries.
  a->action = [&] {
    if (++depth < 3) event->Raise(nullptr);
  };
  log.clear();
  event->Raise(nullptr);
  EXPECT_EQ(log, "afafaf");
}

}  // namespace
