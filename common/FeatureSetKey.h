#pragma once
// The AES-128 key of the feature-set archive: a setting of 16 ASCII characters whose bytes
// are the key. The monitor takes it from its Info.plist key "FeatureSetKey", the featureset
// tool from --key; both fall back to the default below. The key is a secret: it is never
// written to a log or into a message, and no error text quotes it.

#include <optional>
#include <string>
#include <string_view>

#include "platform/archive/Aes128Cbc.h"

class FeatureSetKey {
 public:
  // The one place that holds the built-in value.
  static constexpr std::string_view kDefaultKey = "Corvanbel2385147";
  // The Info.plist key from which the monitor takes its setting.
  static constexpr const char* kInfoPlistKey = "FeatureSetKey";
  static constexpr size_t kLength = 16;

  // The default key.
  FeatureSetKey();

  // The key made of `text`; none with a reason when it is not exactly 16 ASCII characters.
  static std::optional<FeatureSetKey> FromString(std::string_view text, std::string& error);
  // The configured key, or the default when none is configured; none with a reason when
  // the configured text is not a valid key.
  static std::optional<FeatureSetKey> FromSetting(const std::optional<std::string>& configured,
                                                  std::string& error);

  const platform::archive::Aes128Key& bytes() const { return m_bytes; }

 private:
  platform::archive::Aes128Key m_bytes{};
};
