#pragma once
// The primitives that signed bundles need, through OpenSSL's EVP layer: Ed25519 signatures,
// SHA-256, SHA-512 and BLAKE2b-512, base64, and random bytes. Nothing here touches a file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::trust {

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Seed = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;
using Sha256Digest = std::array<uint8_t, 32>;
using Sha512Digest = std::array<uint8_t, 64>;

// Whether `signature` is a valid Ed25519 signature of `message` by `key` (RFC 8032, pure).
bool Ed25519Verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                   const Ed25519Signature& signature);
// The signature of `message` by the key whose private seed is `seed`; none when the
// library fails.
std::optional<Ed25519Signature> Ed25519Sign(const Ed25519Seed& seed,
                                            std::span<const uint8_t> message);
// The public key that belongs to `seed`.
std::optional<Ed25519PublicKey> Ed25519PublicFromSeed(const Ed25519Seed& seed);

// `count` bytes from the operating system's random source; none when it fails.
std::optional<std::vector<uint8_t>> RandomBytes(size_t count);

enum class DigestKind { Sha256, Sha512, Blake2b512 };

// A digest computed piece by piece (a file hashed while it is copied).
class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Update(std::span<const uint8_t> bytes);
  void Update(std::string_view bytes) {
    Update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // The digest (32 or 64 bytes); the object then starts afresh.
  std::vector<uint8_t> Final();

 private:
  struct State;
  DigestKind m_kind;
  std::unique_ptr<State> m_state;
};

std::vector<uint8_t> DigestOf(DigestKind kind, std::span<const uint8_t> bytes);

// Standard base64 with padding, no line breaks.
std::string Base64Encode(std::span<const uint8_t> bytes);
// Strict: only the 64 letters, the length a multiple of 4, '=' padding only at the end.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

// Lower-case hexadecimal.
std::string HexEncode(std::span<const uint8_t> bytes);
// Lower-case hexadecimal of exactly `expected` bytes, else none.
std::optional<std::vector<uint8_t>> HexDecode(std::string_view text, size_t expected);

inline std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace platform::trust
