#include "platform/archive/Aes128Cbc.h"

#include <climits>
#include <memory>

#include <openssl/evp.h>

namespace platform::archive {
namespace {

constexpr size_t kBlock = 16;

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::optional<std::vector<uint8_t>> Run(bool encrypt, const Aes128Key& key,
                                        std::span<const uint8_t> input) {
  if (input.size() > static_cast<size_t>(INT_MAX) - kBlock) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  const Aes128Key iv{};
  if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(),
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 1) != 1) {
    return std::nullopt;
  }
  // One block of slack, as both directions may produce up to a block more than they get.
  std::vector<uint8_t> output(input.size() + kBlock);
  int produced = 0;
  if (EVP_CipherUpdate(context.get(), output.data(), &produced, input.data(),
                       static_cast<int>(input.size())) != 1) {
    return std::nullopt;
  }
  int last = 0;
  if (EVP_CipherFinal_ex(context.get(), output.data() + produced, &last) != 1) {
    return std::nullopt;
  }
  output.resize(static_cast<size_t>(produced) + static_cast<size_t>(last));
  return output;
}

}  // namespace

std::optional<std::vector<uint8_t>> Aes128CbcEncrypt(const Aes128Key& key,
                                                     std::span<const uint8_t> plain) {
  return Run(true, key, plain);
}

std::optional<std::vector<uint8_t>> Aes128CbcDecrypt(const Aes128Key& key,
                                                     std::span<const uint8_t> cipher) {
  if (cipher.empty() || cipher.size() % kBlock != 0) return std::nullopt;
  return Run(false, key, cipher);
}

}  // namespace platform::archive
