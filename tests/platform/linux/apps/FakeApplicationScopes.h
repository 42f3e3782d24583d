#pragma once
// An application-scopes stand-in (apps/ApplicationScopes.h) that records the moves asked of
// it and answers as told.

#include <cstdint>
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

  bool available = true;
  std::string failure;     // when set, every move fails with it
  bool noManager = false;  // and is told as a bus without a manager
  std::vector<Move> moves;
};
