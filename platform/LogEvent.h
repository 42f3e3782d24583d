#pragma once
// What a log line tells of, for a log that keeps structured entries (the journal): the kind
// of event and its facts, beside the line's unchanged text. Readers find an event by its kind
// and fields, never by its wording, so a kind and the meaning of a field are fixed forever:
// add new ones, never renumber or reuse one.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class LogEventKind {
  kDongleArrived,     // a volume was mounted (its arrival line)
  kOtherUsersVolume,  // a volume a profile accepts was mounted for another user: ignored
  kSessionInactive,   // a dongle waits until this user's session is the active one
  kNoWifi,            // no Wi-Fi interface: the monitor alerts instead of launching
  kAlreadyRunning,    // the application runs already: it is not started again
  kBundleMissing,     // neither the dongle nor the workspace (or Applications) holds the bundle
  kRefused,           // the dongle's bundle is not approved by the administrator's keys
  kCopied,            // the bundle was copied from the dongle into the workspace
  kCopyFailed,        // the copy into the workspace failed
  kLaunched,          // the monitor starts the application
  kAlert,             // an alert that no window showed went to the log
};

// The facts an event has; each is absent when the event has none.
struct LogEvent {
  LogEvent() = default;
  explicit LogEvent(LogEventKind kind) : kind(kind) {}

  LogEventKind kind = LogEventKind::kDongleArrived;
  std::optional<std::string> label;       // the dongle's volume label
  std::optional<std::string> mountPoint;  // its mount point
  std::optional<int64_t> profile;         // the profile's number N (section PairingWizardN)
  std::optional<std::string> bundleName;  // the application bundle's file name
  std::optional<std::string> bundlePath;  // the bundle the event is about
  std::optional<std::string> bundleVersion;     // its CFBundleVersion
  std::optional<std::string> bundleIdentifier;  // its CFBundleIdentifier
  std::optional<std::string> reason;      // why: the refusal, the failure, the alert's text
  std::optional<std::string> keyNumber;   // the signing key's number (16 hexadecimal digits)
  std::optional<std::string> user;        // the user another user's volume was mounted for
  std::optional<int64_t> pid;             // the running application's process
  std::optional<uint64_t> copyBytes;      // the file data the copy wrote
  std::optional<uint64_t> copyMicroseconds;  // how long the copy took
};

}  // namespace platform
