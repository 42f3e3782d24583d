#pragma once
// The events of the monitor's log lines (platform/LogEvent.h): which lines tell of an event
// and the facts each one carries. The lines' text is unchanged; a log that keeps structured
// entries (the journal) keeps the event beside it.

#include <optional>

#include "monitor/LaunchPlan.h"
#include "platform/Platform.h"

// An event about the plan's dongle: its label, mount point and profile, and the bundle name.
platform::LogEvent DongleEvent(platform::LogEventKind kind, const LaunchPlan& plan);

// The event the log line of `blocker` tells of; none for a blocker that is no event of its
// own (no bundle name, no profiles, no dongle).
std::optional<platform::LogEvent> BlockerEvent(const LaunchPlan& plan, LaunchBlocker blocker);

// A refusal of the plan's bundle on the dongle, with the signing key when one is known.
platform::LogEvent RefusalEvent(const LaunchPlan& plan, const std::string& reason);

// Writes the line with its event when there is one.
void LogLine(platform::SystemLog& log, platform::LogSeverity severity, const std::string& message,
             const std::optional<platform::LogEvent>& event);
