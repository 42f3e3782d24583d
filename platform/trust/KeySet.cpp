/*
 * Decides which key, if any, made a signature. CheckSignature tries the pinned keys and then the
 * withdrawn ones, stops at the first that verifies, and returns that key with the verdict, which
 * DescribeVerdict puts into words.
 */
#include "platform/trust/KeySet.h"

namespace platform::trust {

SignatureResult CheckSignature(const Signature& signature, std::span<const uint8_t> message,
                               const KeySet& keys) {
  SignatureResult result;
  bool candidate = false;
  auto isRevoked = [&](const PublicKey& key) {
    for (const auto& revoked : keys.revoked)
      if (revoked.key.key == key.key) return true;
    return false;
  };
  // The pinned keys first. A signature no pinned key made is "withdrawn" rather than
  // "unknown" when a withdrawn key made it, which tells the administrator more.
  for (const std::vector<KeyEntry>* entries : {&keys.trusted, &keys.revoked}) {
    for (const auto& entry : *entries) {
      if (entry.key.number != signature.number) continue;
      candidate = true;
      // A key number is only an 8-byte label that several keys may share, so a mismatch moves on
      // to the next key.
      if (!SignatureVerifies(signature, entry.key.key, message)) continue;
      // Withdrawal goes by the public key's bytes, so a pinned copy under another key number or
      // file is withdrawn too.
      const bool pinned = entries == &keys.trusted && !isRevoked(entry.key);
      result.key = entry;
      result.verdict = pinned ? SignatureVerdict::Accepted : SignatureVerdict::Withdrawn;
      return result;
    }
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
