/*
 * Answers questions about a tree of sections and their attributes, which ParseConfig fills from
 * the stored document. Queries go through SectionMap and, for a single attribute, Attribute, so a
 * missing section, an empty entry and a missing attribute all read as absent. Storing a document
 * does not parse it: after setXMLContent the tree stays as it was until ParseConfig runs. The
 * queries are not const because looking up a section can add an entry.
 */
#include "common/FunConfigReader.h"

#include <unistr.h>

#include <cstring>

#include "common/FunConfigXMLParser.h"

namespace {

// u8_check returns the place of the first invalid sequence, so null means that the whole text is
// valid; the empty text passes.
bool IsUtf8(const std::string& text) {
  return u8_check(reinterpret_cast<const uint8_t*>(text.data()), text.size()) == nullptr;
}

std::optional<std::string> Utf8OrAbsent(std::string text) {
  if (!IsUtf8(text)) return std::nullopt;
  return text;
}

// The attribute's value, or null when it is missing or empty.
const QXObj* Attribute(const Map<std::string, QXObj>& attributes, const std::string& name) {
  auto it = attributes.find(name);
  if (it == attributes.end() || it->second.GetType() == QXObj::TYPE_NIL) return nullptr;
  return &it->second;
}

}  // namespace

FunConfigReader::FunConfigReader() : m_Config(std::make_unique<ConfigMap>()) {}

FunConfigReader::~FunConfigReader() = default;

std::optional<std::string> FunConfigReader::XMLContent() const { return m_XMLContent; }

void FunConfigReader::setXMLContent(const std::optional<std::string>& content) {
  m_XMLContent = content;
}

void FunConfigReader::setM_pConfig(std::unique_ptr<ConfigMap> config) {
  m_Config = config ? std::move(config) : std::make_unique<ConfigMap>();
}

bool FunConfigReader::ParseConfig() {
  if (!m_XMLContent) return false;
  // The document ends at its first NUL byte; c_str() supplies the terminator the builder
  // needs after it.
  const char* data = m_XMLContent->c_str();
  const std::size_t length = std::strlen(data);
  auto parser = std::make_unique<FunConfigXMLParser>();
  // The parser writes into the live tree. A section parsed again replaces the earlier one of that
  // name whole, without merging attributes, while sections the new document lacks stay.
  return parser->Parse(m_Config.get(), data, length);
}

const FunConfigReader::ConfigMap* FunConfigReader::SectionMap(const std::string& section) {
  // Indexing adds an empty entry for a missing section, which every later query reads as
  // absent. The section itself is only read, never indexed, so reading it in place shows
  // exactly what a copy would, without copying the whole section for every query.
  const QXObj& value = (*m_Config)[section];
  // An entry just added for a missing section is nil, so this test has to come before GetMap,
  // which is meant for sections that hold a map.
  if (value.GetType() == QXObj::TYPE_NIL) return nullptr;
  return value.GetMap();
}

bool FunConfigReader::isSectionExist(const std::string& section) {
  return SectionMap(section) != nullptr;
}

bool FunConfigReader::isAttributeExist(const std::string& attribute, const std::string& section) {
  const ConfigMap* attributes = SectionMap(section);
  if (attributes == nullptr) return false;
  return Attribute(*attributes, attribute) != nullptr;
}

std::int32_t FunConfigReader::IntValueForAttribute(const std::string& attribute,
                                                   const std::string& section, std::int32_t def) {
  const ConfigMap* attributes = SectionMap(section);
  if (attributes == nullptr) return def;
  const QXObj* value = Attribute(*attributes, attribute);
  if (value == nullptr) return def;
  return value->ToInt();
}

bool FunConfigReader::boolValueForAttribute(const std::string& attribute,
                                            const std::string& section, bool def) {
  const ConfigMap* attributes = SectionMap(section);
  if (attributes == nullptr) return def;
  const QXObj* value = Attribute(*attributes, attribute);
  if (value == nullptr) return def;
  return value->ToBool();
}

std::optional<std::string> FunConfigReader::stringForAttribute(
    const std::string& attribute, const std::string& section,
    const std::optional<std::string>& def) {
  const ConfigMap* attributes = SectionMap(section);
  if (attributes == nullptr) return def;
  const QXObj* value = Attribute(*attributes, attribute);
  if (value == nullptr) return def;
  // A value that is present but not valid UTF-8 gives an absent result, not def, so nullopt can
  // come back even when a default was passed.
  return Utf8OrAbsent(value->ToString());
}

std::optional<std::string> FunConfigReader::stringForAttributeName(const std::string& section,
                                                                   const std::string& value) {
  const ConfigMap* attributes = SectionMap(section);
  if (attributes == nullptr) return std::nullopt;
  for (const auto& [key, entry] : *attributes) {
    // With a=1 and b=1, looking for 1 gives a and ends the scan, even if that key then turns out
    // not to be valid UTF-8. Looking for the empty text also matches a child element, whose text
    // is empty.
    if (entry.ToString() == value) return Utf8OrAbsent(key);
  }
  return std::string();
}

std::optional<std::map<std::string, std::string>> FunConfigReader::stringForSection(
    const std::string& section) {
  const ConfigMap* attributes = SectionMap(section);
  if (attributes == nullptr) return std::nullopt;
  std::map<std::string, std::string> result;
  // A child element is listed with an empty text, so the result does not tell it from an attribute
  // set to nothing.
  for (const auto& [key, entry] : *attributes) {
    std::string text = entry.ToString();
    if (IsUtf8(key) && IsUtf8(text)) result.emplace(key, std::move(text));
  }
  return result;
}
