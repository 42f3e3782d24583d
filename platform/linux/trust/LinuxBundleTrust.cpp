#include "platform/linux/trust/LinuxBundleTrust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PathNames.h"
#include "platform/linux/files/AtomicFile.h"
#include "platform/linux/trust/ManifestCopyCheck.h"
#include "platform/linux/trust/SignedBundle.h"
#include "platform/linux/trust/TrustFiles.h"
#include "platform/linux/trust/TrustSettings.h"

namespace platform::linux_impl {
namespace {

constexpr const char* kRecordSuffix = ".manifest-sha256";
constexpr size_t kDigestHex = 64;

}  // namespace

std::string LinuxBundleTrust::RecordPath(const std::string& bundlePath) {
  const PathParts parts = splitPath(bundlePath);
  return (parts.folder == "/" ? "" : parts.folder) + "/." + parts.name + kRecordSuffix;
}

TrustSettings LinuxBundleTrust::settings() { return ReadTrustSettings(AdministratorSettingsFolder()); }

SignatureCheck LinuxBundleTrust::checkSignature(const std::string& bundlePath, const TrustSettings& settings) {
  return Check(std::nullopt, bundlePath, settings);
}

SignatureCheck LinuxBundleTrust::checkSignatureOnVolume(const std::string& volume, const std::string& bundlePath,
                                                        const TrustSettings& settings) {
  return Check(volume, bundlePath, settings);
}

SignatureCheck LinuxBundleTrust::Check(const std::optional<std::string>& volume, const std::string& bundlePath,
                                       const TrustSettings& settings) {
  if (settings.unsafe) {
    SignatureCheck refused;
    refused.reason = "the administrator's settings are unsafe: " + *settings.unsafe;
    refused.refusal = SignatureRefusal::kUnsafeSettings;
    return refused;
  }
  return CheckBundleSignature(bundlePath, settings.keys, volume);
}

std::unique_ptr<CopyCheck> LinuxBundleTrust::copyCheck(const SignatureCheck& accepted, const std::string& copyPath) {
  return std::make_unique<ManifestCopyCheck>(accepted.manifest, copyPath);
}

std::optional<std::string> LinuxBundleTrust::recordedDigest(const std::string& bundlePath) {
  const PathParts parts = splitPath(RecordPath(bundlePath));
  UniqueFd folder(::open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  const ReadResult read = ReadSmallFile(folder.get(), parts.name, parts.name, kDigestHex + 1, false);
  if (read.status != ReadStatus::Ok || read.bytes.size() != kDigestHex + 1 || read.bytes.back() != '\n')
    return std::nullopt;
  return read.bytes.substr(0, kDigestHex);
}

bool LinuxBundleTrust::recordDigest(const std::string& bundlePath, const std::optional<std::string>& digest,
                                    std::string& error) {
  const std::string path = RecordPath(bundlePath);
  if (!digest) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return writeFileAtomically(path, *digest + "\n", error);
}

}  // namespace platform::linux_impl
