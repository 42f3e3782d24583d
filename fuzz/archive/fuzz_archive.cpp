// Bytes -> keyed archive -> FunConfigReader -> content (and the generic decoding of the
// root object). Every input must end in a result or a clear error, within bounded memory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/FeatureSetKey.h"
#include "common/FunConfigReaderArchive.h"
#include "platform/archive/KeyedArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  static const FeatureSetKey key;
  FeatureSetReadResult result = ReadFeatureSet(bytes, key);
  if (result.reader) {
    if (auto content = result.reader->XMLContent()) result.reader->ParseConfig();
  } else if (result.error.empty()) {
    __builtin_trap();  // a failure must say why
  }

  platform::archive::DecoderRegistry registry;
  RegisterFunConfigReaderDecoder(registry, key);
  std::string error;
  auto unarchiver = platform::archive::KeyedUnarchiver::Open(bytes, registry, error);
  if (!unarchiver) return 0;
  if (auto root = unarchiver->TopObject("root", error)) {
    (void)unarchiver->Describe(*root);
    if (auto elements = unarchiver->ArrayElements(*root, error)) {
      for (const auto& element : *elements) (void)unarchiver->Describe(element);
    }
    (void)unarchiver->Decode(*root, error);
  }
  return 0;
}
