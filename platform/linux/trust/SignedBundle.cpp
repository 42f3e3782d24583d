/*
 * Accepts or refuses a bundle by the signature of its list, and reads bundle trees to compare them
 * with a list or to build one. CheckBundleSignature reads the list once and uses those same bytes
 * for the signature, the parse and the digest, in that order. Both tree functions run Walk, which
 * passes what it meets to the callbacks of a TreeVisitor. CheckBundleTree leaves its findings in
 * the caller's ManifestCheck, while ListBundleTree fails if anything in the tree cannot be listed.
 */
#include "platform/linux/trust/SignedBundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/PathNames.h"
#include "platform/linux/base/FolderListing.h"
#include "platform/linux/base/OpenBeneath.h"
#include "platform/linux/trust/TrustFiles.h"
#include "platform/trust/Crypto.h"
#include "platform/trust/KeyFiles.h"

namespace platform::linux_impl {
namespace {

using Refusal = platform::SignatureRefusal;

// As deep as the copy goes.
constexpr int kDeepestLevel = 128;

// Takes the result by value, so what the caller filled in before the refusal, such as the
// signature file's name or the key, stays in the answer. The manifest is dropped, so no refused
// result carries a list.
platform::SignatureCheck Refuse(platform::SignatureCheck result, platform::SignatureRefusal refusal,
                                std::string reason) {
  result.accepted = false;
  result.reason = std::move(reason);
  result.refusal = refusal;
  result.manifest.reset();
  return result;
}

// Called only for a verdict other than Accepted. Without a default case, the compiler can warn
// when a new verdict is not mapped here.
Refusal RefusalOf(trust::SignatureVerdict verdict) {
  switch (verdict) {
    case trust::SignatureVerdict::Accepted: break;
    case trust::SignatureVerdict::UnknownKey: return Refusal::kUnknownKey;
    case trust::SignatureVerdict::Withdrawn: return Refusal::kWithdrawn;
    case trust::SignatureVerdict::BadSignature: return Refusal::kBadSignature;
  }
  return Refusal::kNone;
}

// Walk has already dealt with folders and regular files, so those never get here.
std::string KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  return "special file";
}

// Names are relative to the bundle, without a leading slash, as in "Contents/Info.plist". Where
// wantsBytes says no, the file is not opened and `regular` gets an empty digest. Folders are
// entered but not reported.
struct TreeVisitor {
  std::function<bool(const std::string&)> wantsBytes;
  std::function<void(const std::string&, const std::vector<uint8_t>&)> regular;
  std::function<void(const std::string&, const std::string&)> special;
};

// Reads in pieces of 128 KiB, so memory use does not grow with the file. An empty file still gets
// a real digest, that of no bytes. On false, errno holds the reason, which Walk reports.
bool HashFile(int fd, std::vector<uint8_t>& digest) {
  trust::Digest hash(trust::DigestKind::Sha256);
  std::vector<uint8_t> buffer(1 << 17);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    hash.Update(std::span(buffer.data(), static_cast<size_t>(got)));
  }
  digest = hash.Final();
  return true;
}

bool Walk(int dirFd, const std::string& prefix, int level, const TreeVisitor& visit,
          std::string& error) {
  // The bundle itself is level 1, so folders may nest 127 deep below it. The limit bounds the
  // recursion and the descriptors, as each level keeps its own open until it returns.
  if (level > kDeepestLevel) {
    error = "deeper than " + std::to_string(kDeepestLevel) + " levels";
    return false;
  }
  // The listing owns a second descriptor of the folder.
  UniqueFd copy(::dup(dirFd));
  // fdopendir takes over the descriptor only when it succeeds, hence the release afterwards. The
  // duplicate shares its read position with dirFd, which is then used only for lookups by name,
  // where the position does not matter.
  UniqueDir dir(copy ? ::fdopendir(copy.get()) : nullptr);
  if (dir) copy.release();
  std::vector<FolderEntry> entries;
  if (!dir || !listFolder(dir.get(), entries)) {
    error = (prefix.empty() ? "." : prefix) + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  for (auto& entry : entries) names.push_back(std::move(entry.first));
  // The order a folder is read in is up to the file system; sorting makes visits, and so the first
  // problem reported, the same on each run.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    // A link is looked at itself, not its target, so it ends up in `special`.
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      error = relative + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      UniqueFd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) {
        error = relative + ": " + std::strerror(errno);
        return false;
      }
      if (!Walk(child.get(), relative, level + 1, visit, error)) return false;
    } else if (S_ISREG(st.st_mode)) {
      std::vector<uint8_t> digest;
      if (visit.wantsBytes(relative)) {
        // The entry may have changed since fstatat: a link now fails to open, a FIFO does not
        // block, and fstat below confirms that the opened file is a regular one.
        UniqueFd file(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat opened {};
        if (!file || ::fstat(file.get(), &opened) != 0) {
          error = relative + ": " + std::strerror(errno);
          return false;
        }
        if (!S_ISREG(opened.st_mode) || !HashFile(file.get(), digest)) {
          error = relative + ": " + (S_ISREG(opened.st_mode) ? std::strerror(errno) : "replaced while read");
          return false;
        }
      }
      visit.regular(relative, digest);
    } else {
      visit.special(relative, KindOf(st.st_mode));
    }
  }
  return true;
}

}  // namespace

platform::SignatureCheck CheckBundleSignature(const std::string& bundlePath, const trust::KeySet& keys,
                                              const std::optional<std::string>& volume) {
  platform::SignatureCheck result;
  const PathParts parts = splitPath(bundlePath);
  const std::string& folder = parts.folder;
  const std::string& bundle = parts.name;
  // Held open for all the reads below, so the list and its signature come from the same folder
  // even if the path changes meanwhile.
  UniqueFd dir = volume ? openOnVolume(*volume, folder, O_RDONLY | O_DIRECTORY)
                        : UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Refuse(result, Refusal::kUnreadable, folder + ": " + DescribeBeneathError(errno));

  const std::string manifestName = bundle + ".manifest";
  const ReadResult list = ReadSmallFile(dir.get(), manifestName, manifestName,
                                        trust::kMaxManifestBytes, false);
  if (list.status == ReadStatus::Missing) return Refuse(result, Refusal::kNotSigned, "not signed");
  if (list.status == ReadStatus::Failed) return Refuse(result, Refusal::kUnreadable, list.error);

  std::optional<trust::Signature> signature;
  std::string why;
  result.signatureFile = manifestName + ".sig";
  // A signify file may embed the signed message, so its limit leaves room for a whole list besides
  // the signature.
  ReadResult sig = ReadSmallFile(dir.get(), result.signatureFile, result.signatureFile,
                                 trust::kMaxManifestBytes + trust::kMaxKeyFileBytes, false);
  if (sig.status == ReadStatus::Ok) {
    signature = trust::ParseSignifySignature(sig.bytes, why);
    // An embedded copy must match the list byte for byte, since the separate list is the one
    // checked and parsed below.
    if (signature && signature->embeddedMessage && *signature->embeddedMessage != list.bytes)
      return Refuse(result, Refusal::kOtherList, result.signatureFile + " embeds another list than " + manifestName);
  } else if (sig.status == ReadStatus::Missing) {
    // Tried only when there is no .sig at all: an unreadable or malformed .sig refuses the bundle
    // and does not fall back to .minisig.
    result.signatureFile = manifestName + ".minisig";
    sig = ReadSmallFile(dir.get(), result.signatureFile, result.signatureFile,
                        trust::kMaxKeyFileBytes, false);
    if (sig.status == ReadStatus::Missing) return Refuse(result, Refusal::kNotSigned, "not signed");
    if (sig.status == ReadStatus::Ok) signature = trust::ParseMinisignSignature(sig.bytes, why);
  }
  if (sig.status == ReadStatus::Failed) return Refuse(result, Refusal::kUnreadable, sig.error);
  if (!signature) return Refuse(result, Refusal::kMalformedSignature, result.signatureFile + " is malformed: " + why);

  const auto verdict = trust::CheckSignature(*signature, trust::Bytes(list.bytes), keys);
  // Stored before the verdict is looked at, so a refusal names the key too.
  result.key = verdict.key;
  if (verdict.verdict != trust::SignatureVerdict::Accepted)
    return Refuse(result, RefusalOf(verdict.verdict), trust::DescribeVerdict(verdict.verdict, manifestName));

  // Only a list that the administrator signed is parsed.
  auto manifest = trust::ParseManifest(list.bytes, bundle, why);
  if (!manifest) return Refuse(result, Refusal::kMalformedList, manifestName + " is malformed: " + why);
  // The map's names leave out the bundle's own, which is why only the message puts it in front.
  if (!manifest->files.count("Contents/Info.plist"))
    return Refuse(result, Refusal::kNoInfoPlist, manifestName + " does not list " + bundle + "/Contents/Info.plist");
  result.manifest = std::make_shared<const trust::Manifest>(std::move(*manifest));
  result.manifestDigest =
      trust::HexEncode(trust::DigestOf(trust::DigestKind::Sha256, trust::Bytes(list.bytes)));
  result.accepted = true;
  return result;
}

bool CheckBundleTree(const std::string& bundlePath, trust::ManifestCheck& check, std::string& error) {
  UniqueFd root(::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) {
    // With these flags a link in the bundle's place can give either error, so both read as "not a
    // folder". Links higher up in the path are followed.
    error = bundlePath + ": " + (errno == ELOOP || errno == ENOTDIR ? "not a folder" : std::strerror(errno));
    return false;
  }
  const TreeVisitor visit{
      [&](const std::string& name) { return check.Listed(name); },
      [&](const std::string& name, const std::vector<uint8_t>& digest) { check.RegularFile(name, digest); },
      [&](const std::string& name, const std::string& kind) { check.SpecialEntry(name, kind); }};
  if (!Walk(root.get(), "", 1, visit, error)) {
    error = bundlePath + "/" + error;
    return false;
  }
  // Reached only after a complete walk. True means that the tree was read, not that it matched:
  // that is for `check` to tell.
  check.Finish();
  return true;
}

bool ListBundleTree(const std::string& bundlePath, trust::Manifest& manifest, std::string& error) {
  UniqueFd root(::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) {
    error = bundlePath + ": " + (errno == ELOOP || errno == ENOTDIR ? "not a folder" : std::strerror(errno));
    return false;
  }
  // Only the first problem is kept, and the walk goes on after it; an error of the walk itself is
  // reported instead of it.
  std::string problem;
  const TreeVisitor visit{
      [](const std::string&) { return true; },
      [&](const std::string& name, const std::vector<uint8_t>& digest) {
        // The name is tested with the bundle's folder in front, but stored without it.
        if (!trust::IsSafeRelativeName(manifest.bundle + "/" + name)) {
          if (problem.empty()) problem = name + ": a name that a list cannot hold";
          return;
        }
        trust::Sha256Digest value{};
        // The smaller of both sizes is copied, so neither array is overrun.
        std::copy_n(digest.begin(), std::min(digest.size(), value.size()), value.begin());
        manifest.files[name] = value;
      },
      [&](const std::string& name, const std::string& kind) {
        if (problem.empty()) problem = name + ": a " + kind + " (only regular files can be listed)";
      }};
  if (!Walk(root.get(), "", 1, visit, error)) {
    error = bundlePath + "/" + error;
    return false;
  }
  if (!problem.empty()) {
    error = bundlePath + "/" + problem;
    return false;
  }
  // Entries that the caller already had in `manifest` count too, as nothing here clears them.
  // Exactly the maximum is still accepted. On any false, the manifest may be partly filled.
  if (manifest.files.size() > trust::kMaxManifestEntries) {
    error = bundlePath + ": more than " + std::to_string(trust::kMaxManifestEntries) + " files";
    return false;
  }
  return true;
}

}  // namespace platform::linux_impl
