// Bytes -> each reader of signed bundles: public and secret keys, signify and minisign
// signatures, the checksum list. Every input must end in a value or a clear error; what is
// read must read back the same once written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/trust/KeyFiles.h"
#include "platform/trust/Manifest.h"
#include "platform/trust/ManifestCheck.h"

namespace trust = platform::trust;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;

  if (auto key = trust::ParsePublicKey(text, error)) {
    std::string again;
    auto reread = trust::ParsePublicKey(trust::FormatPublicKey(*key), again);
    Require(reread && reread->key == key->key && reread->number == key->number);
  } else {
    Require(!error.empty());
  }

  error.clear();
  if (auto secret = trust::ParseSecretKey(text, error)) {
    Require(trust::Ed25519PublicFromSeed(secret->seed) == secret->publicKey);
  } else {
    Require(!error.empty());
  }

  // A fixed key: signatures read from the input are checked against it (they fail, but
  // through every step of the check).
  static const trust::Ed25519PublicKey key{1, 2, 3};
  for (auto parse : {trust::ParseSignifySignature, trust::ParseMinisignSignature}) {
    error.clear();
    if (auto signature = parse(text, error)) {
      (void)trust::SignatureVerifies(*signature, key, trust::Bytes(text));
    } else {
      Require(!error.empty());
    }
  }

  error.clear();
  if (auto manifest = trust::ParseManifest(text, "Tavelo.app", error)) {
    const std::string written = trust::FormatManifest(*manifest);
    std::string again;
    auto reread = trust::ParseManifest(written, "Tavelo.app", again);
    Require(reread && reread->files == manifest->files);
    trust::ManifestCheck check(*manifest);
    check.RegularFile("Contents/Info.plist", {});
    check.Finish();
    Require(check.Failed());
  } else {
    Require(!error.empty());
  }
  return 0;
}
