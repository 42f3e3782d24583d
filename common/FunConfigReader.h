#pragma once
// FunConfigReader: holds the feature-set document and the configuration tree built from it,
// and answers the monitor's questions about sections and their attributes.
//
// Texts are UTF-8; an absent text is std::nullopt, distinct from the empty text. Every query
// first looks the section up with Map::operator[] (so a missing section leaves an empty entry
// in the tree, which reads as absent afterwards) and then works on a copy of the section.
// Reading a child element as an integer or boolean throws NumBaseException.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/QXObj.h"

class FunConfigReader {
 public:
  using ConfigMap = Map<std::string, QXObj>;

  // An empty tree and no content; the flags read false and Version is absent.
  FunConfigReader();
  ~FunConfigReader();

  FunConfigReader(const FunConfigReader&) = delete;
  FunConfigReader& operator=(const FunConfigReader&) = delete;

  // A copy of the document; absent when the reader holds none.
  std::optional<std::string> XMLContent() const;
  // Stores a copy of the document; absent clears it.
  void setXMLContent(const std::optional<std::string>& content);

  // The tree, owned by the reader and never null.
  ConfigMap* m_pConfig() const { return m_Config.get(); }
  // Replaces the tree. The reader takes ownership of the new tree and releases the previous
  // one (pointers obtained from m_pConfig() before the call dangle afterwards). A null
  // argument gives a fresh empty tree, so the reader always has one.
  void setM_pConfig(std::unique_ptr<ConfigMap> config);

  // Builds the tree from the content (up to its first NUL byte), adding to the tree as it
  // is. False when there is no content or the document does not parse; the entries built
  // before an error stay.
  bool ParseConfig();

  bool isSectionExist(const std::string& section);
  // A child element counts as an attribute.
  bool isAttributeExist(const std::string& attribute, const std::string& section);
  // `def` when the section or attribute is absent; otherwise QXObj::ToInt of the value.
  std::int32_t IntValueForAttribute(const std::string& attribute, const std::string& section,
                                    std::int32_t def);
  // `def` when the section or attribute is absent; otherwise QXObj::ToBool of the value.
  bool boolValueForAttribute(const std::string& attribute, const std::string& section, bool def);
  // `def` when the section or attribute is absent; otherwise the value's text (empty for a
  // child element), or absent when that text is not valid UTF-8.
  std::optional<std::string> stringForAttribute(const std::string& attribute,
                                                const std::string& section,
                                                const std::optional<std::string>& def);
  // Reverse lookup: the first attribute of `section`, in key order, whose text equals
  // `value`. Empty when none does; absent when the section is absent (or the key found is
  // not valid UTF-8).
  std::optional<std::string> stringForAttributeName(const std::string& section,
                                                    const std::string& value);
  // Every attribute of the section as key -> text; absent when the section is absent.
  // Entries whose key or text is not valid UTF-8 are left out.
  std::optional<std::map<std::string, std::string>> stringForSection(const std::string& section);

  // Feature flags and version: nothing assigns them, so they read false and absent.
  bool bResolution() const { return m_bResolution; }
  bool bWebPage() const { return m_bWebPage; }
  bool bDefaultWebPage() const { return m_bDefaultWebPage; }
  bool bAdvance() const { return m_bAdvance; }
  bool bExtendMode() const { return m_bExtendMode; }
  bool bZoomIn() const { return m_bZoomIn; }
  bool bStreamModeSwitch() const { return m_bStreamModeSwitch; }
  bool bAspectRatio() const { return m_bAspectRatio; }
  bool bDisplayFPS() const { return m_bDisplayFPS; }
  bool bAutoAdj() const { return m_bAutoAdj; }
  bool bUSBBackChannel() const { return m_bUSBBackChannel; }
  bool bRemoteCursor() const { return m_bRemoteCursor; }
  std::optional<std::string> Version() const { return m_Version; }

 private:
  // Looks the section up (adding an empty entry when it is missing) and returns its map,
  // or null when the section is absent. Throws NumBaseException when the section's value
  // is not a map.
  const ConfigMap* SectionMap(const std::string& section);

  std::optional<std::string> m_XMLContent;
  bool m_bResolution = false;
  bool m_bWebPage = false;
  bool m_bDefaultWebPage = false;
  bool m_bAdvance = false;
  bool m_bExtendMode = false;
  bool m_bZoomIn = false;
  bool m_bStreamModeSwitch = false;
  bool m_bAspectRatio = false;
  bool m_bDisplayFPS = false;
  bool m_bAutoAdj = false;
  bool m_bUSBBackChannel = false;
  bool m_bRemoteCursor = false;
  std::optional<std::string> m_Version;
  std::unique_ptr<ConfigMap> m_Config;
};
