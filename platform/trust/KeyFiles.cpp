/*
 * Turns signify and minisign text files into key and signature structs and back, and makes and
 * checks signatures with them. Each parser goes through ReadBlock, which moves `pos` past two
 * lines and yields a binary part of exactly the size asked for; the fixed offsets used afterwards
 * rely on that size. The formatters join the fields in the same order with Put and let Block add
 * the comment and the base64. Parsers return none on failure and explain it in `error`.
 */
#include "platform/trust/KeyFiles.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

namespace platform::trust {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kPublicBytes = 2 + 8 + 32;
// The fields add up to 104 bytes, so the rounds start at 4, the salt at 8, the check at 24, the
// key number at 32, the seed at 40 and the public key at 72. ParseSecretKey uses these offsets as
// plain numbers, so a change here must be made there too.
constexpr size_t kSecretBytes = 2 + 2 + 4 + 16 + 8 + 8 + 64;
constexpr size_t kSignatureBytes = 2 + 8 + 64;

// Reads one line from `text` at `pos` (without its "\n"); a last line may lack the "\n".
std::optional<std::string_view> NextLine(std::string_view text, size_t& pos) {
  // For "ab\ncd" the calls give "ab" with `pos` 3, "cd" with `pos` 5, then none. An empty line is
  // a line, not the end.
  if (pos >= text.size()) return std::nullopt;
  const size_t end = text.find('\n', pos);
  const std::string_view line =
      text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  pos = end == std::string_view::npos ? text.size() : end + 1;
  return line;
}

// Carriage returns are refused, so a file with CRLF line ends fails at its first comment line.
bool CommentIsSane(std::string_view comment) {
  return comment.size() <= kMaxCommentBytes &&
         std::none_of(comment.begin(), comment.end(), [](char c) { return c == '\0' || c == '\r'; });
}

// A comment line starting with `prefix`, then a base64 line of exactly `size` bytes.
bool ReadBlock(std::string_view text, size_t& pos, std::string_view prefix, std::string& comment,
               std::vector<uint8_t>& bytes, size_t size, std::string& error) {
  const auto commentLine = NextLine(text, pos);
  if (!commentLine || !commentLine->starts_with(prefix)) {
    error = "the first line does not start with \"" + std::string(prefix) + "\"";
    return false;
  }
  // `comment` is set before the later checks, so on failure it may hold text that the caller must
  // drop; `bytes` changes only on success.
  comment = std::string(commentLine->substr(prefix.size()));
  if (!CommentIsSane(comment)) {
    error = "the comment line is too long or holds a control character";
    return false;
  }
  const auto dataLine = NextLine(text, pos);
  if (!dataLine) {
    error = "the base64 line is missing";
    return false;
  }
  auto decoded = Base64Decode(*dataLine);
  if (!decoded) {
    error = "the second line is not base64";
    return false;
  }
  if (decoded->size() != size) {
    error = "the data hold " + std::to_string(decoded->size()) + " bytes, not " +
            std::to_string(size);
    return false;
  }
  bytes = std::move(*decoded);
  return true;
}

// Copies without a bounds check: `offset` + N must lie within `bytes`, which ReadBlock's exact
// size guarantees in the parsers.
template <size_t N>
void Take(std::array<uint8_t, N>& out, const std::vector<uint8_t>& bytes, size_t offset) {
  std::memcpy(out.data(), bytes.data() + offset, N);
}

template <size_t N>
void Put(std::string& out, const std::array<uint8_t, N>& bytes) {
  out.append(reinterpret_cast<const char*>(bytes.data()), N);
}

// The comment is written as given, so it must hold no newline: the rest of it would be read as the
// base64 line.
std::string Block(std::string_view prefix, const std::string& comment, const std::string& binary) {
  return std::string(prefix) + comment + "\n" + Base64Encode(Bytes(binary)) + "\n";
}

bool TooLong(std::string_view text, std::string& error) {
  if (text.size() <= kMaxKeyFileBytes) return false;
  error = "longer than " + std::to_string(kMaxKeyFileBytes) + " bytes";
  return true;
}

bool NothingAfter(std::string_view text, size_t pos, std::string& error) {
  // NextLine has already consumed the newline that ends the last line, so even one extra blank
  // line is refused.
  if (pos >= text.size()) return true;
  error = "unexpected text after the key";
  return false;
}

}  // namespace

std::string KeyNumberText(const KeyNumber& number) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // The decrement inside the condition lets the unsigned index run from 7 down to 0 and stop
  // there.
  for (size_t i = number.size(); i-- > 0;) {
    text.push_back(kDigits[number[i] >> 4]);
    text.push_back(kDigits[number[i] & 15]);
  }
  return text;
}

std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string& error) {
  if (TooLong(text, error)) return std::nullopt;
  size_t pos = 0;
  PublicKey key;
  std::vector<uint8_t> bytes;
  if (!ReadBlock(text, pos, kUntrusted, key.comment, bytes, kPublicBytes, error))
    return std::nullopt;
  if (bytes[0] != 'E' || bytes[1] != 'd') {
    error = "not an Ed25519 public key";
    return std::nullopt;
  }
  if (!NothingAfter(text, pos, error)) return std::nullopt;
  Take(key.number, bytes, 2);
  Take(key.key, bytes, 10);
  return key;
}

std::string FormatPublicKey(const PublicKey& key) {
  std::string binary = "Ed";
  Put(binary, key.number);
  Put(binary, key.key);
  return Block(kUntrusted, key.comment, binary);
}

std::optional<SecretKey> ParseSecretKey(std::string_view text, std::string& error) {
  if (TooLong(text, error)) return std::nullopt;
  size_t pos = 0;
  SecretKey key;
  std::vector<uint8_t> bytes;
  std::string comment;
  // Minisign's secret keys are longer and start with "Ed" then a kdf name of its own.
  if (!ReadBlock(text, pos, kUntrusted, comment, bytes, kSecretBytes, error)) {
    error = "not a signify secret key: " + error;
    return std::nullopt;
  }
  if (std::memcmp(bytes.data(), "EdBK", 4) != 0) {
    error = "not a signify Ed25519 secret key";
    return std::nullopt;
  }
  // Big-endian: bytes 00 00 01 00 give 256. Each byte is widened to uint32_t first, since a shift
  // by 24 as int could reach the sign bit.
  const uint32_t rounds = uint32_t{bytes[4]} << 24 | uint32_t{bytes[5]} << 16 |
                          uint32_t{bytes[6]} << 8 | uint32_t{bytes[7]};
  // This must come before the checksum test: the check covers the unencrypted key, so a protected
  // key would otherwise be reported as damaged.
  if (rounds != 0) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    error =
        "the secret key is protected by a passphrase, which featureset does not ask for; "
        "make a key without one (signify-openbsd -G -n, or featureset keygen)";
    return std::nullopt;
  }
  if (!NothingAfter(text, pos, error)) return std::nullopt;
  const std::span<const uint8_t> secret(bytes.data() + 40, 64);
  const auto check = DigestOf(DigestKind::Sha512, secret);
  // DigestOf returns an empty vector on failure; the size test keeps memcmp from reading it.
  if (check.size() != 64 || std::memcmp(check.data(), bytes.data() + 24, 8) != 0) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    error = "the secret key's checksum does not match (damaged key)";
    return std::nullopt;
  }
  key.comment = comment;
  Take(key.number, bytes, 32);
  Take(key.seed, bytes, 40);
  Take(key.publicKey, bytes, 72);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  // The checksum shows only that the 64 bytes are as written. Deriving the public key again also
  // catches a seed stored with another key's public half.
  const auto derived = Ed25519PublicFromSeed(key.seed);
  if (!derived || *derived != key.publicKey) {
    error = "the secret key's two halves do not belong together (damaged key)";
    return std::nullopt;
  }
  return key;
}

std::string FormatSecretKey(const SecretKey& key, const std::array<uint8_t, 16>& salt) {
  std::string secret;
  Put(secret, key.seed);
  Put(secret, key.publicKey);
  const auto check = DigestOf(DigestKind::Sha512, Bytes(secret));
  std::string binary = "EdBK";
  binary.append(4, '\0');  // kdf rounds: none, the key is stored as it is
  Put(binary, salt);
  binary.append(reinterpret_cast<const char*>(check.data()), 8);
  Put(binary, key.number);
  binary += secret;
  std::string text = Block(kUntrusted, key.comment, binary);
  // The wipes cover the working strings only; the returned text still holds the seed in base64 and
  // is the caller's to protect.
  OPENSSL_cleanse(secret.data(), secret.size());
  OPENSSL_cleanse(binary.data(), binary.size());
  return text;
}

std::optional<SecretKey> GenerateSecretKey(const std::string& comment) {
  // The first 32 bytes become the seed and the last 8 the key number, which is thus a random label
  // and not derived from the key.
  const auto random = RandomBytes(32 + 8);
  if (!random) return std::nullopt;
  SecretKey key;
  key.comment = comment;
  Take(key.seed, *random, 0);
  Take(key.number, *random, 32);
  const auto publicKey = Ed25519PublicFromSeed(key.seed);
  if (!publicKey) return std::nullopt;
  key.publicKey = *publicKey;
  return key;
}

// kMaxKeyFileBytes is not applied here, since a message of any length may follow the two lines.
std::optional<Signature> ParseSignifySignature(std::string_view text, std::string& error) {
  size_t pos = 0;
  Signature signature;
  std::vector<uint8_t> bytes;
  if (!ReadBlock(text, pos, kUntrusted, signature.untrustedComment, bytes, kSignatureBytes, error))
    return std::nullopt;
  if (bytes[0] != 'E' || bytes[1] != 'd') {
    error = "not an Ed25519 signature";
    return std::nullopt;
  }
  signature.form = SignatureForm::Signify;
  Take(signature.number, bytes, 2);
  Take(signature.signature, bytes, 10);
  // An embedded message of length 0 cannot be told from a detached signature and is read as one.
  if (pos < text.size()) signature.embeddedMessage = std::string(text.substr(pos));
  return signature;
}

std::optional<Signature> ParseMinisignSignature(std::string_view text, std::string& error) {
  if (TooLong(text, error)) return std::nullopt;
  size_t pos = 0;
  Signature signature;
  std::vector<uint8_t> bytes;
  if (!ReadBlock(text, pos, kUntrusted, signature.untrustedComment, bytes, kSignatureBytes, error))
    return std::nullopt;
  if (bytes[0] == 'E' && bytes[1] == 'd') {
    signature.form = SignatureForm::MinisignLegacy;
  } else if (bytes[0] == 'E' && bytes[1] == 'D') {
    signature.form = SignatureForm::MinisignPrehashed;
  } else {
    error = "not an Ed25519 signature";
    return std::nullopt;
  }
  Take(signature.number, bytes, 2);
  Take(signature.signature, bytes, 10);
  std::vector<uint8_t> global;
  std::string trusted;
  // The trusted comment's line is a second block of the same shape.
  if (!ReadBlock(text, pos, kTrusted, trusted, global, 64, error)) {
    error = "trusted comment: " + error;
    return std::nullopt;
  }
  if (!NothingAfter(text, pos, error)) return std::nullopt;
  signature.trustedComment = std::move(trusted);
  Take(signature.globalSignature, global, 0);
  return signature;
}

std::optional<std::string> SignifySign(const SecretKey& key, const std::string& comment,
                                       std::string_view message) {
  const auto signed_ = Ed25519Sign(key.seed, Bytes(message));
  if (!signed_) return std::nullopt;
  std::string binary = "Ed";
  Put(binary, key.number);
  Put(binary, *signed_);
  return Block(kUntrusted, comment, binary) + std::string(message);
}

bool SignatureVerifies(const Signature& signature, const Ed25519PublicKey& key,
                       std::span<const uint8_t> message) {
  if (signature.form == SignatureForm::MinisignPrehashed) {
    const auto hash = DigestOf(DigestKind::Blake2b512, message);
    // A failed digest is empty and must not reach the verification, where it would stand for an
    // empty message.
    if (hash.size() != 64 || !Ed25519Verify(key, hash, signature.signature)) return false;
  } else if (!Ed25519Verify(key, message, signature.signature)) {
    return false;
  }
  // A signify signature has no second signature, and the parser leaves its `globalSignature` all
  // zeros, so it must be answered here.
  if (signature.form == SignatureForm::Signify) return true;
  // The second signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix or newline: an 11-letter comment gives 75 bytes.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()),
                     signature.signature.size());
  global += signature.trustedComment;
  return Ed25519Verify(key, Bytes(global), signature.globalSignature);
}

}  // namespace platform::trust
