#pragma once
// One-shot AES-128 in CBC mode with PKCS#7 padding and an all-zero initialisation vector,
// through OpenSSL's AES block functions.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::archive {

using Aes128Key = std::array<uint8_t, 16>;

// The ciphertext: 16 * (floor(n / 16) + 1) bytes for n bytes of input. None when the
// cipher could not run.
std::optional<std::vector<uint8_t>> Aes128CbcEncrypt(const Aes128Key& key,
                                                     std::span<const uint8_t> plain);

// The plaintext with its padding removed. None when the input is empty, not a multiple of
// 16 bytes, or its padding is wrong (what a wrong key almost always gives).
std::optional<std::vector<uint8_t>> Aes128CbcDecrypt(const Aes128Key& key,
                                                     std::span<const uint8_t> cipher);

}  // namespace platform::archive
