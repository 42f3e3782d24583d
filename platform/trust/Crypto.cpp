/*
 * Wraps OpenSSL's EVP calls for signing, verifying, hashing, random bytes and base64, and adds its
 * own hexadecimal code. The signature functions build a key and a context for one call, and the
 * unique_ptr deleters free them on every return path. Digest instead keeps a context between
 * calls, and a null context records that a step failed. Failure reaches the caller as false, none
 * or an empty result, with no reason attached.
 */
#include "platform/trust/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace platform::trust {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const EVP_MD* DigestAlgorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha256: return EVP_sha256();
    case DigestKind::Sha512: return EVP_sha512();
    case DigestKind::Blake2b512: return EVP_blake2b512();
  }
  return nullptr;
}

}  // namespace

bool Ed25519Verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                   const Ed25519Signature& signature) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 takes no separate digest: the whole message goes in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The call returns 0 for a wrong signature and may return a negative number for other errors, so
  // only exactly 1 counts as valid.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

std::optional<Ed25519Signature> Ed25519Sign(const Ed25519Seed& seed,
                                            std::span<const uint8_t> message) {
  PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return std::nullopt;
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return std::nullopt;
  Ed25519Signature signature{};
  // `length` goes in as the room available and comes back as the bytes written; anything but 64 is
  // treated as a failure.
  size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size())
    return std::nullopt;
  return signature;
}

std::optional<Ed25519PublicKey> Ed25519PublicFromSeed(const Ed25519Seed& seed) {
  PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!pkey) return std::nullopt;
  Ed25519PublicKey key{};
  size_t length = key.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), key.data(), &length) != 1 || length != key.size())
    return std::nullopt;
  return key;
}

std::optional<std::vector<uint8_t>> RandomBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  // RAND_bytes is left out for a count of 0, which yields an empty vector rather than a failure.
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) return std::nullopt;
  return bytes;
}

// Defined here so that the header needs no OpenSSL types. A null `ctx` means the digest under way
// has failed: Update then does nothing and Final returns an empty vector.
struct Digest::State {
  MdCtxPtr ctx;
};

Digest::Digest(DigestKind kind) : m_kind(kind), m_state(std::make_unique<State>()) {
  m_state->ctx.reset(EVP_MD_CTX_new());
  if (!m_state->ctx || EVP_DigestInit_ex(m_state->ctx.get(), DigestAlgorithm(kind), nullptr) != 1)
    m_state->ctx.reset();
}

// These are defaulted here because unique_ptr needs the complete State to destroy it. A moved-from
// Digest has no State, which Update and Final dereference, so it may only be destroyed or assigned
// to.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

// Dropping the context makes a failure stick: later pieces are ignored, and Final cannot return a
// digest that lacks a piece in the middle.
void Digest::Update(std::span<const uint8_t> bytes) {
  if (m_state->ctx && EVP_DigestUpdate(m_state->ctx.get(), bytes.data(), bytes.size()) != 1)
    m_state->ctx.reset();
}

std::vector<uint8_t> Digest::Final() {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  // A digest the library could not compute is empty, which matches no listed digest.
  if (!m_state->ctx || EVP_DigestFinal_ex(m_state->ctx.get(), out.data(), &length) != 1) {
    out.clear();
  } else {
    out.resize(length);
  }
  // A new context also clears an earlier failure, so the object can hash another message with the
  // same kind.
  m_state->ctx.reset(EVP_MD_CTX_new());
  if (!m_state->ctx || EVP_DigestInit_ex(m_state->ctx.get(), DigestAlgorithm(m_kind), nullptr) != 1)
    m_state->ctx.reset();
  return out;
}

std::vector<uint8_t> DigestOf(DigestKind kind, std::span<const uint8_t> bytes) {
  Digest digest(kind);
  digest.Update(bytes);
  return digest.Final();
}

std::string Base64Encode(std::span<const uint8_t> bytes) {
  // Four letters for each started group of 3 bytes, plus the NUL that EVP_EncodeBlock writes: 4
  // bytes give 4 * ((4 + 2) / 3) + 1 = 9. The resize below drops the NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(length < 0 ? 0 : static_cast<size_t>(length));
  return text;
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  // EVP_DecodeBlock skips white space and keeps padding as zero bytes: check the form here
  // so that one text has exactly one reading.
  if (text.empty() || text.size() % 4 != 0 || text.size() > (1u << 24)) return std::nullopt;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      // Padding may stand only in the last two places. In "QQ==" the first '=' has i = 2, and 2 +
      // 2 is not below 4; in "Q===" it has i = 1 and is refused.
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
    } else if (!letter || padding > 0) {
      return std::nullopt;
    }
  }
  std::vector<uint8_t> bytes(text.size() / 4 * 3);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0 || static_cast<size_t>(length) != bytes.size()) return std::nullopt;
  // EVP_DecodeBlock counts padding as data: "QQ==" gives 3 bytes, and taking off 2 leaves the
  // single byte 0x41.
  bytes.resize(bytes.size() - padding);
  // The unused low bits of the last letter must be zero (else two texts give one value).
  if (Base64Encode(bytes) != text) return std::nullopt;
  return bytes;
}

std::string HexEncode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::optional<std::vector<uint8_t>> HexDecode(std::string_view text, size_t expected) {
  if (text.size() != expected * 2) return std::nullopt;
  // Upper-case digits give -1 and so are refused, which leaves each byte string one spelling.
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes(expected);
  for (size_t i = 0; i < expected; ++i) {
    const int high = value(text[2 * i]);
    const int low = value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace platform::trust
