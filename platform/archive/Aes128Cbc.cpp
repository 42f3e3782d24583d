#include "platform/archive/Aes128Cbc.h"

#include <algorithm>

// OpenSSL's AES block functions, linked from its static library. The EVP layer would load
// and initialise OpenSSL's whole provider machinery (about 3 MB that would stay resident in
// the monitor for one decryption at start-up); these few functions are all the cipher needs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>

namespace platform::archive {
namespace {

constexpr size_t kBlock = 16;

// Wipes the expanded key schedule however the function is left.
struct ScopedAesKey {
  AES_KEY key{};
  ~ScopedAesKey() { OPENSSL_cleanse(&key, sizeof key); }
};

}  // namespace

std::optional<std::vector<uint8_t>> Aes128CbcEncrypt(const Aes128Key& key,
                                                     std::span<const uint8_t> plain) {
  // PKCS#7: 1 to 16 bytes, each holding the count; a whole block when the input is aligned.
  const size_t padding = kBlock - plain.size() % kBlock;
  std::vector<uint8_t> buffer(plain.begin(), plain.end());
  buffer.insert(buffer.end(), padding, static_cast<uint8_t>(padding));
  ScopedAesKey schedule;
  if (AES_set_encrypt_key(key.data(), 128, &schedule.key) != 0) return std::nullopt;
  Aes128Key iv{};
  AES_cbc_encrypt(buffer.data(), buffer.data(), buffer.size(), &schedule.key, iv.data(), AES_ENCRYPT);
  return buffer;
}

std::optional<std::vector<uint8_t>> Aes128CbcDecrypt(const Aes128Key& key,
                                                     std::span<const uint8_t> cipher) {
  if (cipher.empty() || cipher.size() % kBlock != 0) return std::nullopt;
  ScopedAesKey schedule;
  if (AES_set_decrypt_key(key.data(), 128, &schedule.key) != 0) return std::nullopt;
  std::vector<uint8_t> plain(cipher.size());
  Aes128Key iv{};
  AES_cbc_encrypt(cipher.data(), plain.data(), cipher.size(), &schedule.key, iv.data(), AES_DECRYPT);
  const size_t padding = plain.back();
  if (padding == 0 || padding > kBlock ||
      !std::all_of(plain.end() - static_cast<std::ptrdiff_t>(padding), plain.end(),
                   [padding](uint8_t b) { return b == padding; })) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  plain.resize(plain.size() - padding);
  return plain;
}

}  // namespace platform::archive
