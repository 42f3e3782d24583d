#include "monitor/WorkspaceCopy.h"

#include <memory>
#include <optional>

#include "monitor/FileURL.h"
#include "monitor/LogEvents.h"
#include "monitor/LogFormat.h"
#include "monitor/MonitorTexts.h"
#include "monitor/VersionCompare.h"

namespace {

constexpr platform::LogSeverity kError = platform::LogSeverity::kError;

// Passes everything on to the copy's checker, if any, and keeps the size the copy announces,
// for the log's copy event.
class CopyMeter : public platform::CopyObserver {
 public:
  explicit CopyMeter(platform::CopyObserver* inner) : m_inner(inner) {}
  bool WantsBytes() const override { return m_inner && m_inner->WantsBytes(); }
  void OnStart(uint64_t totalBytes) override {
    m_total = totalBytes;
    if (m_inner) m_inner->OnStart(totalBytes);
  }
  bool OnEntry(const platform::CopiedEntry& entry, std::string& reason) override {
    return !m_inner || m_inner->OnEntry(entry, reason);
  }
  std::span<char> LendBuffer() override { return m_inner ? m_inner->LendBuffer() : std::span<char>(); }
  bool OnBytes(uint64_t offset, const char* data, size_t size, std::string& reason) override {
    return !m_inner || m_inner->OnBytes(offset, data, size, reason);
  }
  bool OnFileEnd(const platform::CopiedEntry& entry, std::string& reason) override {
    return !m_inner || m_inner->OnFileEnd(entry, reason);
  }
  void OnProgress(uint64_t bytesDone, uint64_t bytesTotal) override {
    if (m_inner) m_inner->OnProgress(bytesDone, bytesTotal);
  }
  const std::optional<uint64_t>& Total() const { return m_total; }

 private:
  platform::CopyObserver* m_inner;
  std::optional<uint64_t> m_total;
};

}  // namespace

WorkspaceCopyOutcome WorkspaceCopy::Update(const LaunchPlan& plan) {
  if (!plan.dongle || plan.bundleName.empty() || !plan.copy) return {};
  platform::FileManager& files = m_platform.files;
  if (files.fileExistsOnVolume(plan.dongle->path, plan.markerPath)) {
    // Forced refresh.
    CreateFolder(plan);
  } else if (!files.fileExistsAtPath(plan.workspaceFolder)) {
    // First copy.
    CreateFolder(plan);
  } else if (files.fileExistsAtPath(plan.launchPath) && UpToDate(plan)) {
    return {};
  }
  // (Otherwise the folder exists and the bundle is missing: copy.)
  WorkspaceCopyOutcome outcome = CopyBundle(plan);
  // The bundle is launched right after: the monitor has always given a copy one second to
  // settle first, whether it succeeded or failed. A refused copy launches nothing and so
  // does not wait.
  if (outcome.result != WorkspaceCopyResult::kRefused) m_platform.clock.sleep(1);
  return outcome;
}

void WorkspaceCopy::CreateFolder(const LaunchPlan& plan) {
  std::string error;
  if (!m_platform.files.createDirectoryAtPath(plan.workspaceFolder, error)) {
    m_platform.log.Log(kError, FormatLogLine(texts::kCreateFolderFailedLine, {error}));
  }
}

bool WorkspaceCopy::UpToDate(const LaunchPlan& plan) {
  // Copy only when the versions differ, in either direction.
  const std::optional<std::string> destVersion = m_platform.bundles.bundleVersion(plan.launchPath);
  const std::optional<std::string> sourceVersion =
      m_platform.bundles.bundleVersionOnVolume(plan.dongle->path, plan.versionSource);
  m_platform.log.NSLog(FormatLogLine(texts::kDestVersionLine, {plan.launchPath, destVersion}));
  m_platform.log.NSLog(
      FormatLogLine(texts::kSourceVersionLine, {FileURL(plan.dongle->path).absoluteString(), sourceVersion}));
  // A dongle bundle without a readable version counts as equal; a workspace bundle
  // without one, when the dongle's has one, counts as different so that it is mended.
  // With keys pinned an equal bundle is kept only when it was made from the list that
  // verified just now (not from before the keys, nor from another list).
  const bool equal = !sourceVersion || (destVersion && CompareVersions(*sourceVersion, *destVersion) == 0);
  return equal && MadeFromSignedList(plan);
}

bool WorkspaceCopy::MadeFromSignedList(const LaunchPlan& plan) {
  if (!plan.signature) return true;
  return plan.signature->accepted &&
         m_platform.trust.recordedDigest(plan.launchPath) == plan.signature->manifestDigest;
}

WorkspaceCopyOutcome WorkspaceCopy::CopyBundle(const LaunchPlan& plan) {
  platform::FileManager& files = m_platform.files;
  const std::string& dirPath = plan.workspaceFolder;
  const std::string& destPath = plan.launchPath;
  const std::string copyPrefix = "." + plan.bundleName + ".copy-";
  const auto logError = [this](const char* format, const std::string& error) {
    m_platform.log.Log(kError, FormatLogLine(format, {error}));
  };
  // A failure that leaves the workspace as it was: the copy-failed event.
  const auto logFailure = [this, &plan](const char* format, const std::string& error) {
    platform::LogEvent event = DongleEvent(platform::LogEventKind::kCopyFailed, plan);
    event.bundlePath = plan.copySource;
    event.reason = error;
    m_platform.log.Event(kError, FormatLogLine(format, {error}), event);
  };
  std::string error;
  // A copy or replacement killed half-way leaves its temporary folder; only those go.
  for (const std::string& prefix : {copyPrefix, std::string(platform::FileManager::kReplacedPrefix)}) {
    if (!files.removeTemporaryItemsIn(dirPath, prefix, error)) logError(texts::kRemoveFailedLine, error);
  }
  const std::string temporaryPath = files.temporaryPathIn(dirPath, copyPrefix);
  const auto removeTemporary = [&] {
    std::string ignored;
    if (files.fileExistsAtPath(temporaryPath)) files.removeItemAtPath(temporaryPath, ignored);
  };
  const WorkspaceCopyOutcome failed{WorkspaceCopyResult::kCopyFailed, {}, {}, {}};

  const bool signedCopy = plan.signature.has_value();
  std::unique_ptr<platform::CopyCheck> check;
  if (signedCopy) {
    // Every file is compared with the signed list from the bytes written into the copy.
    check = m_platform.trust.copyCheck(*plan.signature, temporaryPath);
  }
  // The size and duration are measured only for a log that keeps them; otherwise the copy
  // runs exactly as it always has.
  const bool measure = m_platform.log.KeepsEvents();
  CopyMeter meter(check.get());
  const uint64_t started = measure ? m_platform.clock.monotonicMicroseconds() : 0;
  const bool copied = files.copyItemFromVolume(plan.dongle->path, plan.copySource, temporaryPath,
                                               measure ? &meter : static_cast<platform::CopyObserver*>(check.get()), error);
  const uint64_t finished = measure ? m_platform.clock.monotonicMicroseconds() : 0;
  const std::optional<std::string> difference = check ? (copied ? check->Finish() : check->Problem()) : std::nullopt;
  if (difference) {
    removeTemporary();
    return {WorkspaceCopyResult::kRefused, *difference, {}, {}};
  }
  if (!copied) {
    logFailure(texts::kCopyFailedLine, error);
    removeTemporary();
    return failed;
  }
  // The record goes first and comes back only once the checked copy is in place: a stop in
  // between leaves a bundle without a record, which is copied again, never one with a
  // record that is not its own.
  if (signedCopy && !m_platform.trust.recordDigest(destPath, std::nullopt, error)) {
    logFailure("Error: %@", error);
    removeTemporary();
    return failed;
  }
  if (!files.replaceItemAtPath(destPath, temporaryPath, error)) {
    logFailure(texts::kRemoveFailedLine, error);
    removeTemporary();
    return failed;
  }
  if (signedCopy && !m_platform.trust.recordDigest(destPath, plan.signature->manifestDigest, error)) {
    // The bundle is in place without its record: it is copied again next time.
    logError("Error: %@", error);
  }
  WorkspaceCopyOutcome installed{WorkspaceCopyResult::kInstalled, {}, {}, {}};
  if (measure) {
    installed.bytes = meter.Total();
    installed.microseconds = finished >= started ? finished - started : 0;
  }
  return installed;
}
