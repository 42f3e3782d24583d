#pragma once
// The workspace copy: brings the application bundle in the user's workspace folder up to
// date from the dongle, as one transaction with one owner. The copy goes to a temporary
// folder beside the workspace bundle and replaces it only when complete (and, with keys
// pinned, matching the signed list), so a dongle pulled out mid-copy leaves the old bundle
// working. What happened comes back as a result; the launch decides what follows.

#include <cstdint>
#include <optional>
#include <string>

#include "monitor/LaunchPlan.h"
#include "platform/Platform.h"

enum class WorkspaceCopyResult {
  // The workspace bundle has the dongle's version (and, with keys pinned, was made from the
  // list that verified): nothing was copied.
  kKept,
  // A fresh copy from the dongle is in place.
  kInstalled,
  // The copy or putting it in place failed (logged); the workspace holds what it held.
  kCopyFailed,
  // The copied files do not match the signed list: nothing was put in place, nothing may
  // be launched.
  kRefused,
};

struct WorkspaceCopyOutcome {
  WorkspaceCopyResult result = WorkspaceCopyResult::kKept;
  // kRefused: why (the reason of the "Refused" line).
  std::string refusal;
  // kInstalled, for a log that keeps events: the file data the copy wrote and how long the
  // copy took.
  std::optional<uint64_t> bytes;
  std::optional<uint64_t> microseconds;
};

class WorkspaceCopy {
 public:
  explicit WorkspaceCopy(platform::Platform& platform) : m_platform(platform) {}

  // For a copy plan: copies when the dongle's marker file forces it, when there is no
  // workspace bundle, or when the versions differ (in either direction); otherwise keeps
  // the workspace bundle. Logs what it looks at and every failure.
  WorkspaceCopyOutcome Update(const LaunchPlan& plan);

  // With a signature verdict in the plan: whether the workspace bundle was made from the
  // signed list (its recorded digest is the list's). True without a verdict.
  bool MadeFromSignedList(const LaunchPlan& plan);

 private:
  // Creates the workspace folder; a failure is logged and the copy tried all the same.
  void CreateFolder(const LaunchPlan& plan);
  // The version check of an existing workspace bundle: true when it may stay.
  bool UpToDate(const LaunchPlan& plan);
  // The copy into a temporary folder and its replacing the workspace bundle.
  WorkspaceCopyOutcome CopyBundle(const LaunchPlan& plan);

  platform::Platform& m_platform;
};
