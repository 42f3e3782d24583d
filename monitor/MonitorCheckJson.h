#pragma once
// `dongle-monitor --check --json`: the operator's report (MonitorCheck.h) as one JSON document
// for programs (configuration management, fleet inventories). Its schema is versioned by the
// member "schema" ("dongle-monitor-check/1"): members are added within a version, never
// renamed, removed or given another meaning; that takes a new version.
//
// Text from outside (labels, paths, reasons) is given as the text report prints it, control
// characters and bidirectional controls as \xNN, and every byte that is not part of valid
// UTF-8 as \xNN too: the document is valid JSON for any bytes, and ASCII only (everything
// else as \uXXXX).

#include <iosfwd>
#include <optional>
#include <string>

#include "platform/Platform.h"

inline constexpr char kCheckJsonSchema[] = "dongle-monitor-check/1";

// Writes the document to `out`, with `note` (the start-up's word on the feature set in use)
// when there is one. Returns what CheckMonitor returns.
bool CheckMonitorJson(platform::Platform& platform, platform::InstanceLock& lock, const std::string& bundleContents,
                      const std::optional<std::string>& note, std::ostream& out);
