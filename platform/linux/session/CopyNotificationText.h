#pragma once
// What the notification of a copy from the dongle says, as plain functions of their inputs
// (the tests and the fuzz target call them). The desktop's notification server reads the
// body, and some servers the summary too, as markup; D-Bus takes nothing but UTF-8. So every
// text is valid UTF-8 without control characters, and outside text (the application's name
// comes from the bundle on the stick) is escaped for markup whenever the server may read
// markup. The stick's file names never appear: a failure is told in the monitor's own words
// and the log names the file.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::linux_impl {

// "999 bytes", "1.5 kB", "84.0 MB", "1.2 GB" (powers of 1000, as file managers count).
std::string FormatSize(uint64_t bytes);
// "42% (84.0 MB of 200.0 MB)".
std::string ProgressText(uint64_t done, uint64_t total);
// 0 to 100.
int PercentOf(uint64_t done, uint64_t total);

// `text` as valid UTF-8 without control characters (log/PrintableText.h's ValidUtf8Text),
// with `markup` also '&', '<', '>', '"' and '\'' as the entities every markup reader knows.
std::string NotificationSafeText(std::string_view text, bool markup);

// A copy's `error` (which names paths on the stick) told in the monitor's words: the kind of
// problem it reports, never a name from it.
std::string CopyFailureText(std::string_view error);

enum class CopyStage { Progress, Complete, Failed };
struct NotificationText {
  std::string summary;
  std::string body;
};
// The summary and body for a copy of `application` at `stage`; `error` is read only for a
// failed copy. `markup`: the server may read markup (it said so, or has not said yet).
NotificationText CopyNotificationText(CopyStage stage, std::string_view application, uint64_t done, uint64_t total,
                                      std::string_view error, bool markup);

}  // namespace platform::linux_impl
