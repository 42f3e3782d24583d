#pragma once
// A system log that keeps every line it is given, with its severity (NSLog lines are info).
#include <utility>
#include <string>
#include <vector>

#include "platform/Platform.h"

struct RecordingLog : platform::SystemLog {
  std::vector<std::string> lines;
  // The severity each line of `lines` was written with.
  std::vector<platform::LogSeverity> severities;
  void NSLog(const std::string& message) override { Log(platform::LogSeverity::kInfo, message); }
  void Log(platform::LogSeverity severity, const std::string& message) override {
    lines.push_back(message);
    severities.push_back(severity);
  }
  // Each event with the position of its line in `lines`.
  std::vector<std::pair<size_t, platform::LogEvent>> events;
  void Event(platform::LogSeverity severity, const std::string& message, const platform::LogEvent& event) override {
    Log(severity, message);
    events.emplace_back(lines.size() - 1, event);
  }
  bool KeepsEvents() const override { return true; }
};
