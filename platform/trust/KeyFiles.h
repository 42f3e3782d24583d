#pragma once
// Key and signature files of signify and minisign. Both tools write two-line blocks: a
// comment line ("untrusted comment: ...") and a line of base64. The binary part starts
// with the algorithm ("Ed"; minisign's prehashed signatures "ED") and the 8-byte key
// number, which a signature shares with the key that made it.
//
//   public key   "Ed" | key number | 32-byte Ed25519 key                    (both tools)
//   secret key   "Ed" "BK" | 4-byte kdf rounds | 16-byte salt | 8-byte check | key number
//                | 64-byte key (seed, public key); unencrypted when the rounds are 0,
//                the check being the first 8 bytes of SHA-512 of the 64-byte key  (signify)
//   signature    "Ed" | key number | 64-byte signature of the message      (signify; minisign
//                legacy), or "ED" | key number | signature of BLAKE2b-512 of the message
//                (minisign prehashed). Minisign adds "trusted comment: TEXT" and the base64
//                of a second signature of (signature | TEXT), so that TEXT cannot be changed.
//                Signify may append the message itself after its two lines ("embedded").

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/trust/Crypto.h"

namespace platform::trust {

using KeyNumber = std::array<uint8_t, 8>;

// How an administrator sees a key number: 16 upper-case hexadecimal digits of the number
// read little-endian, the form minisign prints ("minisign public key 1C1949E94C13A017").
std::string KeyNumberText(const KeyNumber& number);

// Longest file of keys or signature blocks that is read; anything longer is refused.
constexpr size_t kMaxKeyFileBytes = 4096;
// Longest comment, without its "untrusted comment: " prefix.
constexpr size_t kMaxCommentBytes = 1024;

struct PublicKey {
  KeyNumber number{};
  Ed25519PublicKey key{};
  std::string comment;  // the untrusted comment, for display only
};

// A signify or minisign public-key file. On failure `error` says why.
std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string& error);
std::string FormatPublicKey(const PublicKey& key);

struct SecretKey {
  KeyNumber number{};
  Ed25519Seed seed{};
  Ed25519PublicKey publicKey{};
  std::string comment;
};

// A signify secret key without a passphrase. A protected key is refused (`error` names
// signify and how to remove the passphrase); so is a minisign secret key.
std::optional<SecretKey> ParseSecretKey(std::string_view text, std::string& error);
// The unencrypted signify form (kdf rounds 0), with `salt` as written by signify.
std::string FormatSecretKey(const SecretKey& key, const std::array<uint8_t, 16>& salt);
// A fresh key pair; none when the random source or the library fails.
std::optional<SecretKey> GenerateSecretKey(const std::string& comment);

enum class SignatureForm { Signify, MinisignLegacy, MinisignPrehashed };

struct Signature {
  SignatureForm form = SignatureForm::Signify;
  KeyNumber number{};
  Ed25519Signature signature{};
  std::string untrustedComment;
  // Minisign only.
  std::string trustedComment;
  Ed25519Signature globalSignature{};
  // Signify only: a copy of the message that follows the two lines ("signify -S -e"), or
  // none for a plain detached signature.
  std::optional<std::string> embeddedMessage;
};

// A ".sig" file of signify. Bytes after the two lines are an embedded message.
std::optional<Signature> ParseSignifySignature(std::string_view text, std::string& error);
// A ".minisig" file of minisign (legacy or prehashed): exactly four lines.
std::optional<Signature> ParseMinisignSignature(std::string_view text, std::string& error);
// A signify signature of `message` by `key`, in the embedded form (signature lines, then
// the message), which "signify -V" reads as a detached signature and "signify -C" as a
// signed checksum list. None when the library fails.
std::optional<std::string> SignifySign(const SecretKey& key, const std::string& comment,
                                       std::string_view message);

// Whether `signature` signs `message` with `key` (for minisign also its trusted comment).
// The key numbers are not compared here.
bool SignatureVerifies(const Signature& signature, const Ed25519PublicKey& key,
                       std::span<const uint8_t> message);

}  // namespace platform::trust
