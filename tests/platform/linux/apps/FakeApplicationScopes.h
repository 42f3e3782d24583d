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
  bool MoveIntoScope(int64_t pid, const std::string& applicationId, std::string& error) override {
    moves.push_back({pid, applicationId});
    if (!failure.empty()) error = failure;
    return failure.empty();
  }

  bool available = true;
  std::string failure;  // when set, every move fails with it
  std::vector<Move> moves;
};
