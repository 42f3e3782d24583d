#pragma once
// The journal's form of the monitor's log: the fields of one entry, with a fixed MESSAGE_ID
// for each kind of event (platform/LogEvent.h) and the event's facts as DONGLE_* fields.
// Identifiers and field names are fixed forever: administrators' queries, the message
// catalog (packaging/dongle-monitor.catalog) and other programs find events by them.

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace platform::linux_impl {

inline constexpr char kJournalIdentifier[] = "dongle-monitor";

struct JournalEventKind {
  LogEventKind kind;
  const char* messageId;  // 32 lower-case hexadecimal digits (systemd-id128 new)
  const char* verdict;    // the DONGLE_VERDICT value
};

// Every kind of event, in the order of LogEventKind.
const std::vector<JournalEventKind>& JournalEventKinds();

// The fields of the entry for one line, each "NAME=value": MESSAGE (the line's text escaped
// as the stream escapes it), PRIORITY, SYSLOG_IDENTIFIER and, with an event, MESSAGE_ID,
// DONGLE_VERDICT and the facts the event has. The facts' values are the bytes as they are
// (a label with a newline, a quote or invalid UTF-8 stays that label): the journal keeps any
// bytes in a field; only MESSAGE is made printable.
std::vector<std::string> JournalFields(LogSeverity severity, const std::string& message, const LogEvent* event);

}  // namespace platform::linux_impl
