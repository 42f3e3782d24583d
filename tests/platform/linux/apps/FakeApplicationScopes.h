#pragma once
// An application-scopes stand-in (apps/ApplicationScopes.h) that records the moves asked of
// it and answers as told.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/apps/ApplicationScopes.h"

class FakeApplicationScopes : public platform::linux_impl::ApplicationScopes {
 public:
  struct Move {
    int64_t pid;
    std::string applicationId;
  };
  bool Available(std::string& why) override {
    if (!available) why = "no user bus: fake";
    return available;
  }
  Result MoveIntoScope(int64_t pid, const std::string& applicationId, std::string& error) override {
    moves.push_back({pid, applicationId});
    if (failure.empty()) return Result::kMoved;
    error = failure;
    return noManager ? Result::kNoManager : Result::kFailed;
  }

  // The move without waiting: recorded as a move; answered at once, or, with answerLater,
  // when the test calls Answer(). Dropping the request takes its answer back, as the
  // manager's does.
  std::unique_ptr<Request> RequestScope(int64_t pid, const std::string& applicationId, Done done) override {
    if (!answerLater) return ApplicationScopes::RequestScope(pid, applicationId, std::move(done));
    moves.push_back({pid, applicationId});
    waiting[++m_lastRequest] = std::move(done);
    return std::make_unique<Pending>(*this, m_lastRequest);
  }
  void Answer(Result result = Result::kMoved, const std::string& error = "") {
    auto answered = std::move(waiting);
    waiting.clear();
    for (auto& [id, done] : answered) done(result, error);
  }
  uint64_t Generation() override { return generation; }

  bool answerLater = false;
  std::map<int, Done> waiting;
  uint64_t generation = 0;
  bool available = true;
  std::string failure;     // when set, every move fails with it
  bool noManager = false;  // and is told as a bus without a manager
  std::vector<Move> moves;

 private:
  struct Pending : Request {
    Pending(FakeApplicationScopes& owner, int id) : m_owner(owner), m_id(id) {}
    ~Pending() override { m_owner.waiting.erase(m_id); }
    FakeApplicationScopes& m_owner;
    int m_id;
  };
  int m_lastRequest = 0;
};
