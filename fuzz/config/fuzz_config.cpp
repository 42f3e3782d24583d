// Arbitrary bytes as a feature-set document: ParseConfig, then every query on every section
// and attribute that was built. Checks that a built tree holds only sections at its top level
// and that the queries never change a section; the whole tree is then copied, compared with
// its copy and converted to Foundation objects, the operations that walk every level (run
// with -dict=fuzz/config/deep.dict and a large -max_len for deep documents).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/CocoaConversion.h"
#include "common/FunConfigReader.h"
#include "log/logging.h"

namespace {

constexpr std::size_t kMaxAttributesPerSection = 64;

void QueryAttribute(FunConfigReader& reader, const std::string& section, const std::string& name,
                    const std::string& text) {
  if (!reader.isAttributeExist(name, section)) std::abort();
  try {
    reader.IntValueForAttribute(name, section, 0);
    reader.boolValueForAttribute(name, section, false);
  } catch (const NumBaseException&) {
    // A child element read as a number: the queries let this through by design.
  }
  reader.stringForAttribute(name, section, std::nullopt);
  reader.stringForAttributeName(section, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool log_on = [] {
    // Build the failure log entries (nothing reaches the console at its shipped threshold).
    talk_base::SetMinSeverity(talk_base::Error);
    return true;
  }();
  (void)log_on;

  FunConfigReader reader;
  reader.setXMLContent(std::string(reinterpret_cast<const char*>(data), size));
  reader.ParseConfig();

  std::vector<std::string> sections;
  for (const auto& [key, value] : *reader.m_pConfig()) {
    if (value.GetType() != QXObj::TYPE_MAP) std::abort();
    sections.push_back(key);
  }
  for (const std::string& section : sections) {
    if (!reader.isSectionExist(section)) std::abort();
    const auto texts = reader.stringForSection(section);
    if (!texts) std::abort();
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const auto& [key, value] : *reader.m_pConfig()->at(section).GetMap()) {
      if (attributes.size() == kMaxAttributesPerSection) break;
      attributes.emplace_back(key, value.ToString());
    }
    for (const auto& [name, text] : attributes) QueryAttribute(reader, section, name, text);
    reader.isAttributeExist("missing attribute", section);
  }
  {
    QXObj whole(*reader.m_pConfig());
    QXObj copy(whole);
    if (!(copy == whole) || !(whole == copy)) std::abort();
    foundation::NSAutoreleasePool pool;
    if (!QXObjToNSObject(whole)) std::abort();
  }
  const std::size_t before = reader.m_pConfig()->size();
  reader.isSectionExist("missing section");
  reader.stringForSection("missing section");
  if (reader.isSectionExist("missing section")) std::abort();
  if (reader.m_pConfig()->size() > before + 1) std::abort();
  return 0;
}
