/*
 * Turns a configured text into key bytes by copying its characters unchanged, with no derivation
 * or padding; a text that does not fit is refused with a reason.
 */
#include "common/FeatureSetKey.h"

#include <algorithm>

FeatureSetKey::FeatureSetKey() {
  std::copy(kDefaultKey.begin(), kDefaultKey.end(), m_bytes.begin());
}

std::optional<FeatureSetKey> FeatureSetKey::FromString(std::string_view text, std::string& error) {
  if (text.size() != kLength) {
    error = "the feature-set key must be 16 ASCII characters (it has " +
            std::to_string(text.size()) + " bytes)";
    return std::nullopt;
  }
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    error = "the feature-set key must be 16 ASCII characters (it holds a non-ASCII byte)";
    return std::nullopt;
  }
  FeatureSetKey key;
  std::copy(text.begin(), text.end(), key.m_bytes.begin());
  return key;
}

std::optional<FeatureSetKey> FeatureSetKey::FromSetting(
    const std::optional<std::string>& configured, std::string& error) {
  // Configured but empty text is not absent: FromString refuses it as 0 bytes long, without
  // falling back to the default.
  if (!configured) return FeatureSetKey();
  return FromString(*configured, error);
}
