/*
 * Turns the state of a copy into the summary and body of a notification. The application's name is
 * cleaned and, if asked, escaped once, then placed in the summary; the body is built from sizes
 * and a percentage, or from a fixed sentence chosen by how the error text ends. No part of an
 * error is passed on as it stands: what matches no known ending or system message becomes a
 * general sentence, so a path cannot slip through. The functions keep no state between calls.
 */
#include "platform/linux/session/CopyNotificationText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log/PrintableText.h"
#include "platform/linux/files/CopyPolicy.h"

namespace platform::linux_impl {
namespace {

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The system's words for the error that ends `error` ("PATH: Input/output error", and
// "FOLDER: No space left on device: the bundle needs ..."), if any.
std::string SystemReason(std::string_view error) {
  // strerror() has no reverse lookup, so the messages of codes 1 to 199 are tried in turn. The
  // leading ": " makes a message match only as a whole part of the error, and substr(2) drops it
  // again.
  for (int code = 1; code < 200; ++code) {
    const std::string reason = std::string(": ") + strerror(code);
    if (EndsWith(error, reason)) return reason.substr(2);
    if (code == ENOSPC && error.find(reason + ": ") != std::string_view::npos) return reason.substr(2);
  }
  return {};
}

}  // namespace

int PercentOf(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return 100;
  // Floating point, because done * 100 could overflow 64 bits. The cast cuts the fraction off: 199
  // of 200 gives 99.
  return static_cast<int>(static_cast<long double>(done) * 100 / static_cast<long double>(total));
}

std::string FormatSize(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // The limit is where "%.1f" would round up to 1000.0: 999949 bytes stay "999.9 kB", 999950
  // become "1.0 MB". The largest uint64_t is about 18.4 EB, so the last unit suffices.
  while (value >= 999.95 && unit + 1 < sizeof units / sizeof *units) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string ProgressText(uint64_t done, uint64_t total) {
  return std::to_string(PercentOf(done, total)) + "% (" + FormatSize(done) + " of " + FormatSize(total) + ")";
}

std::string NotificationSafeText(std::string_view text, bool markup) {
  std::string valid = talk_base::ValidUtf8Text(text);
  if (!markup) return valid;
  std::string out;
  out.reserve(valid.size());
  // Going byte by byte is sound in UTF-8: these five are ASCII and never occur inside a longer
  // character.
  for (const char c : valid) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string CopyFailureText(std::string_view error) {
  // The endings the copy and the check of a signed bundle give their reasons with, after the
  // path (the stick's, which stays in the log).
  struct Reason {
    const char* ending;
    const char* said;
  };
  static const Reason reasons[] = {
      {" is not listed", "A file on the dongle is not in the bundle's signed list."},
      {" does not match", "A file on the dongle does not match the bundle's signed list."},
      {" is missing", "A file of the bundle's signed list is missing on the dongle."},
      {" was met twice", "A file on the dongle is there twice."},
      {", not a regular file", "The dongle holds something else where the bundle's signed list names a file."},
      {CopyPolicy::kRefusedType, "The dongle holds something that is not a file, folder or link."},
      {"a bundle is copied only from a real folder", "The bundle on the dongle is a symbolic link, not a folder."},
      {" folder levels and is not copied", "The bundle on the dongle has too many folder levels."},
  };
  std::string said;
  // "NAME is not listed (a symbolic link)".
  const size_t unlisted = error.rfind(" is not listed (a ");
  // The first ')' after the phrase must also end the error, so the phrase inside a longer text
  // does not count.
  if (unlisted != std::string_view::npos && error.find(')', unlisted) == error.size() - 1) {
    said = "The dongle holds something that is not in the bundle's signed list.";
  }
  for (const Reason& reason : reasons) {
    if (!said.empty()) break;
    if (EndsWith(error, reason.ending)) said = reason.said;
  }
  if (said.empty()) {
    // Asked only after the table, so the more specific sentence wins over a system message.
    const std::string system = SystemReason(error);
    said = system.empty() ? "The copy from the dongle stopped." : "The copy from the dongle stopped: " + system + ".";
  }
  return said + " The monitor's log has the details.";
}

NotificationText CopyNotificationText(CopyStage stage, std::string_view application, uint64_t done, uint64_t total,
                                      std::string_view error, bool markup) {
  const std::string name = NotificationSafeText(application, markup);
  switch (stage) {
    case CopyStage::Progress:
      return {"Copying " + name + " from the dongle", ProgressText(done, total)};
    case CopyStage::Complete:
      // The size shown is `total`; `done` is not read at this stage.
      return {"Copied " + name + " from the dongle", FormatSize(total)};
    case CopyStage::Failed:
      break;
  }
  // The monitor's own words: nothing in them needs escaping, whatever the server reads.
  return {"Copying " + name + " from the dongle failed", CopyFailureText(error)};
}

}  // namespace platform::linux_impl
