/*
 * Keeps logged messages in call order so tests can inspect them.
 */
#pragma once
#include <string>
#include <vector>

#include "platform/Platform.h"

struct RecordingLog : platform::SystemLog {
  std::vector<std::string> lines;
  void NSLog(const std::string& message) override { lines.push_back(message); }
};
