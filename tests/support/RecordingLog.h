#pragma once
// A system log that keeps every line it is given, with its severity (NSLog lines are info).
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
};
