#pragma once
// Signed bundles on Linux: the settings folder (TrustSettings), the files beside a bundle on
// a dongle (SignedBundle), the copy compared with the list from the bytes written, and the
// record of the list beside a workspace copy: "<folder>/.<bundle>.manifest-sha256".

#include <memory>
#include <optional>
#include <string>

#include "platform/BundleTrust.h"

namespace platform::linux_impl {

class LinuxBundleTrust : public BundleTrust {
 public:
  TrustSettings settings() override;
  SignatureCheck checkSignature(const std::string& bundlePath, const TrustSettings& settings) override;
  SignatureCheck checkSignatureOnVolume(const std::string& volume, const std::string& bundlePath,
                                        const TrustSettings& settings) override;
  std::unique_ptr<CopyCheck> copyCheck(const SignatureCheck& accepted, const std::string& copyPath) override;
  std::optional<std::string> recordedDigest(const std::string& bundlePath) override;
  bool recordDigest(const std::string& bundlePath, const std::optional<std::string>& digest,
                    std::string& error) override;

  // Where the record of the workspace bundle at `bundlePath` is kept.
  static std::string RecordPath(const std::string& bundlePath);

 private:
  static SignatureCheck Check(const std::optional<std::string>& volume, const std::string& bundlePath,
                              const TrustSettings& settings);
};

}  // namespace platform::linux_impl
