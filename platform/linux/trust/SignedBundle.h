#pragma once
// A signed bundle on a stick: "<bundle>.manifest" beside the bundle, signed by
// "<bundle>.manifest.sig" (signify) or else "<bundle>.manifest.minisig" (minisign). The
// signature is checked against the pinned keys before the list is even parsed; the bundle's
// files are then compared with the list, here by reading the tree (featureset verify,
// --check) or while they are copied.

#include <optional>
#include <string>

#include "platform/BundleTrust.h"
#include "platform/trust/KeySet.h"
#include "platform/trust/Manifest.h"
#include "platform/trust/ManifestCheck.h"

namespace platform::linux_impl {

// Checks the signature of the bundle at `bundlePath` against `keys` and parses its list:
// refused "not signed", "signed by an unknown key", "key withdrawn", ... (the wording of the
// monitor's "Refused <bundle>: <reason>" line). With a `volume`, the mount point of the
// dongle the bundle lies on, its files are looked up on that volume alone (base/OpenBeneath.h).
platform::SignatureCheck CheckBundleSignature(const std::string& bundlePath, const trust::KeySet& keys,
                                              const std::optional<std::string>& volume = std::nullopt);

// Reads every entry of the bundle at `bundlePath` into `check` (hashing the listed regular
// files), then finishes it. False with `error` when the tree cannot be read at all.
bool CheckBundleTree(const std::string& bundlePath, trust::ManifestCheck& check, std::string& error);

// Lists every regular file of the bundle at `bundlePath` with its digest into `manifest`
// (whose `bundle` names the folder). False with `error` for a link or special file, which a
// list cannot hold, or when the tree cannot be read.
bool ListBundleTree(const std::string& bundlePath, trust::Manifest& manifest, std::string& error);

}  // namespace platform::linux_impl
