#pragma once
// Signed bundles, as the monitor sees them: the administrator's pinned keys, the signature
// of a bundle on a dongle, the check of a copy against the signed list while it is made,
// and the record kept beside a workspace copy of the list it was made from.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CopyObserver.h"
#include "platform/trust/KeySet.h"
#include "platform/trust/Manifest.h"

namespace platform {

// The administrator's settings folder and what it holds for signed bundles.
struct TrustSettings {
  std::string folder;
  bool fromEnvironment = false;  // moved by the environment (tests, staged installs)
  trust::KeySet keys;
  // "<file>: <reason>" for the first file or folder that breaks the ownership rule or cannot
  // be read as what it should be; with it set nothing is launched from a stick.
  std::optional<std::string> unsafe;
  // Whether signatures are required: the administrator has put a key file in either key
  // folder, or the settings are in doubt. Withdrawing the last pinned key must not turn
  // checking off: with only withdrawn keys nothing from a stick is approved.
  bool Enforced() const { return unsafe.has_value() || !keys.trusted.empty() || !keys.revoked.empty(); }
};

// Why a signature was refused, for programs: a kind is fixed once named (reports carry it),
// its wording is `reason`'s.
enum class SignatureRefusal {
  kNone,               // accepted
  kUnsafeSettings,     // the administrator's settings are in doubt
  kUnreadable,         // the bundle's folder, its list or its signature cannot be read
  kNotSigned,          // no list or no signature beside the bundle
  kOtherList,          // the signature embeds another list than the one beside it
  kMalformedSignature, // the signature file is not a signature
  kUnknownKey,         // signed by a key nobody pinned
  kWithdrawn,          // signed by a withdrawn key
  kBadSignature,       // the signature does not match the list
  kMalformedList,      // the signed list cannot be parsed
  kNoInfoPlist,        // the signed list does not cover Contents/Info.plist
};

// The verdict on the signature of one bundle on a dongle.
struct SignatureCheck {
  bool accepted = false;
  // Why not, in the wording of the monitor's "Refused <bundle>: <reason>" line.
  std::string reason;
  SignatureRefusal refusal = SignatureRefusal::kNone;
  // With `accepted`: the signed list, its SHA-256 (hexadecimal) and who signed it.
  std::shared_ptr<const trust::Manifest> manifest;
  std::string manifestDigest;
  std::optional<trust::KeyEntry> key;
  std::string signatureFile;
};

// Watches a copy and compares every entry, from the bytes written, with the signed list.
class CopyCheck : public CopyObserver {
 public:
  // After a complete copy: the first difference with the list ("Tavelo.app/x does not match",
  // "... is not listed", "... is missing"), or none when the copy is exactly the list.
  virtual std::optional<std::string> Finish() = 0;
  // The first difference found so far (a copy the watcher stopped), or none.
  virtual std::optional<std::string> Problem() = 0;
};

class BundleTrust {
 public:
  virtual ~BundleTrust() = default;
  // The settings, read afresh (an administrator may pin a key while the monitor runs).
  virtual TrustSettings settings() = 0;
  // The signature of the bundle at `bundlePath` on a dongle, against `settings`' keys.
  virtual SignatureCheck checkSignature(const std::string& bundlePath, const TrustSettings& settings) = 0;
  // The same for the dongle mounted at `volume`: its files are read from that volume alone.
  virtual SignatureCheck checkSignatureOnVolume(const std::string& volume, const std::string& bundlePath,
                                                const TrustSettings& settings) {
    (void)volume;
    return checkSignature(bundlePath, settings);
  }
  // A watcher for copying an accepted bundle to `copyPath`.
  virtual std::unique_ptr<CopyCheck> copyCheck(const SignatureCheck& accepted, const std::string& copyPath) = 0;
  // The list digest recorded beside the workspace bundle at `bundlePath`, if any.
  virtual std::optional<std::string> recordedDigest(const std::string& bundlePath) = 0;
  // Records `digest` beside the workspace bundle, or removes the record (none).
  virtual bool recordDigest(const std::string& bundlePath, const std::optional<std::string>& digest,
                            std::string& error) = 0;
};

}  // namespace platform
