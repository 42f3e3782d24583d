/*
 * Turns one log line, with or without an event, into the "NAME=value" strings of a journal entry.
 * Three fields are there for every line; an event adds its identifier and verdict from the table,
 * then those of its facts that are set. The strings own their bytes, so a caller may point into
 * them while the vector lives unchanged.
 */
#include "platform/linux/daemon/JournalEvents.h"

#include "log/PrintableText.h"
#include "platform/linux/daemon/SystemLog.h"

namespace platform::linux_impl {

// Built on first use and shared afterwards. JournalFields searches it by kind, so a kind without a
// row here would still be logged, but without MESSAGE_ID and DONGLE_VERDICT.
const std::vector<JournalEventKind>& JournalEventKinds() {
  static const std::vector<JournalEventKind> kinds = {
      {LogEventKind::kDongleArrived, "1b42ac88695543378b16c148ed167bf1", "arrived"},
      {LogEventKind::kOtherUsersVolume, "ef47c928071d44898c532c6114259db6", "another-users-volume"},
      {LogEventKind::kSessionInactive, "fbba4126c3ac4eb1892a5c760ca49f4a", "session-inactive"},
      {LogEventKind::kNoWifi, "4dd2bb5532fc41f4ab738ba5417efb52", "no-wifi"},
      {LogEventKind::kAlreadyRunning, "7c6a88ed8b7c4e03bce00e4d4d9fad36", "already-running"},
      {LogEventKind::kBundleMissing, "39db5ecbe1264d78afe171b64c735141", "bundle-missing"},
      {LogEventKind::kRefused, "d1e2bd22fcdf46dbafa15934dd4813c9", "refused"},
      {LogEventKind::kCopied, "a9227d94f3db43429fe8e51e878ce5cb", "copied"},
      {LogEventKind::kCopyFailed, "2e4d3fe399c84167840f247f730b39ec", "copy-failed"},
      {LogEventKind::kLaunched, "492e34adc9f34fbfbe4adcbeed0fceea", "launched"},
      {LogEventKind::kAlert, "f24b8a75d38c4714bb3e60ca29706440", "alert"},
  };
  return kinds;
}

std::vector<std::string> JournalFields(LogSeverity severity, const std::string& message, const LogEvent* event) {
  std::vector<std::string> fields;
  // Only a starting capacity: an event with all its facts set gives 3 + 2 + 13 = 18 fields, and
  // the vector grows to hold them.
  fields.reserve(event ? 16 : 3);
  fields.push_back("MESSAGE=" + talk_base::PrintableText(message));
  fields.push_back("PRIORITY=" + std::to_string(journalPriority(severity)));
  fields.push_back(std::string("SYSLOG_IDENTIFIER=") + kJournalIdentifier);
  if (event == nullptr) return fields;
  for (const JournalEventKind& kind : JournalEventKinds()) {
    if (kind.kind != event->kind) continue;
    fields.push_back(std::string("MESSAGE_ID=") + kind.messageId);
    fields.push_back(std::string("DONGLE_VERDICT=") + kind.verdict);
    break;
  }
  const auto text = [&fields](const char* name, const std::optional<std::string>& value) {
    // Tests whether the fact is set, not whether it has text: an empty label is recorded as
    // "DONGLE_LABEL=", an unset one is left out.
    if (value) fields.push_back(std::string(name) + "=" + *value);
  };
  const auto number = [&fields](const char* name, const auto& value) {
    // Zero is a fact too: a copy of 0 bytes gives "DONGLE_COPY_BYTES=0".
    if (value) fields.push_back(std::string(name) + "=" + std::to_string(*value));
  };
  text("DONGLE_LABEL", event->label);
  text("DONGLE_MOUNT_POINT", event->mountPoint);
  number("DONGLE_PROFILE", event->profile);
  text("DONGLE_BUNDLE", event->bundleName);
  text("DONGLE_BUNDLE_PATH", event->bundlePath);
  text("DONGLE_BUNDLE_VERSION", event->bundleVersion);
  text("DONGLE_BUNDLE_ID", event->bundleIdentifier);
  text("DONGLE_REASON", event->reason);
  text("DONGLE_KEY", event->keyNumber);
  text("DONGLE_USER", event->user);
  number("DONGLE_APP_PID", event->pid);
  number("DONGLE_COPY_BYTES", event->copyBytes);
  number("DONGLE_COPY_USEC", event->copyMicroseconds);
  return fields;
}

}  // namespace platform::linux_impl
