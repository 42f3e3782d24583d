#pragma once
// A copy-progress stand-in (files/CopyProgress.h) that records what the copy told it.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/files/CopyProgress.h"

class FakeCopyProgress : public platform::linux_impl::CopyProgress {
 public:
  struct Event {
    enum Kind { Started, Advanced, Finished } kind;
    std::string text;  // the application (Started) or the error (Finished)
    uint64_t bytes = 0;  // the total (Started) or the bytes done (Advanced)
    bool succeeded = false;
  };
  void CopyStarted(const std::string& application, uint64_t totalBytes) override {
    events.push_back({Event::Started, application, totalBytes, false});
  }
  void CopyAdvanced(uint64_t doneBytes) override { events.push_back({Event::Advanced, {}, doneBytes, false}); }
  void CopyFinished(bool succeeded, const std::string& error) override {
    events.push_back({Event::Finished, error, 0, succeeded});
  }
  std::vector<Event> events;
};
