#pragma once
// The pinned keys and the withdrawn ones, and the verdict on one signature against them.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/trust/KeyFiles.h"

namespace platform::trust {

struct KeyEntry {
  std::string file;  // where the key was read, for reports
  PublicKey key;
};

struct KeySet {
  std::vector<KeyEntry> trusted;
  std::vector<KeyEntry> revoked;
};

enum class SignatureVerdict { Accepted, UnknownKey, Withdrawn, BadSignature };

struct SignatureResult {
  SignatureVerdict verdict = SignatureVerdict::UnknownKey;
  std::optional<KeyEntry> key;  // the key that made the signature, when one did
};

// A signature is accepted when a pinned key with its key number verifies it and no
// withdrawn key holds the same public key. A signature that verifies with a withdrawn key
// is "withdrawn" even when that key is also pinned.
SignatureResult CheckSignature(const Signature& signature, std::span<const uint8_t> message,
                               const KeySet& keys);

// The refusal wording: "signed by an unknown key", "key withdrawn", "the signature does not
// match ..." (empty for Accepted).
std::string DescribeVerdict(SignatureVerdict verdict, const std::string& signedFile);

}  // namespace platform::trust
