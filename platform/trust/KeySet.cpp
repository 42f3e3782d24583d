#include "platform/trust/KeySet.h"

namespace platform::trust {

SignatureResult CheckSignature(const Signature& signature, std::span<const uint8_t> message,
                               const KeySet& keys) {
  SignatureResult result;
  bool candidate = false;
  auto verifies = [&](const KeyEntry& entry) {
    if (entry.key.number != signature.number) return false;
    candidate = true;
    return SignatureVerifies(signature, entry.key.key, message);
  };
  auto isRevoked = [&](const PublicKey& key) {
    for (const auto& revoked : keys.revoked)
      if (revoked.key.key == key.key) return true;
    return false;
  };
  for (const auto& entry : keys.trusted) {
    if (!verifies(entry)) continue;
    result.key = entry;
    result.verdict = isRevoked(entry.key) ? SignatureVerdict::Withdrawn : SignatureVerdict::Accepted;
    return result;
  }
  // Not made by a pinned key: say "withdrawn" rather than "unknown" when a withdrawn key made
  // it, which tells the administrator more.
  for (const auto& entry : keys.revoked) {
    if (!verifies(entry)) continue;
    result.key = entry;
    result.verdict = SignatureVerdict::Withdrawn;
    return result;
  }
  result.verdict = candidate ? SignatureVerdict::BadSignature : SignatureVerdict::UnknownKey;
  return result;
}

std::string DescribeVerdict(SignatureVerdict verdict, const std::string& signedFile) {
  switch (verdict) {
    case SignatureVerdict::Accepted: return "";
    case SignatureVerdict::UnknownKey: return "signed by an unknown key";
    case SignatureVerdict::Withdrawn: return "key withdrawn";
    case SignatureVerdict::BadSignature: return "the signature does not match " + signedFile;
  }
  return "";
}

}  // namespace platform::trust
