#pragma once
// FunConfigXMLParser: builds the configuration tree from a feature-set document.
//
// The root element is QXFunConfig (any case, no namespace); its child elements are sections.
// Below the root every element becomes a map: its attributes are string entries, its child
// elements nested maps, and the last write of a key wins in document order. An element
// carrying _Value_="embedded" keeps the raw source text between its tags under "_Value_"
// instead of parsing its children.
//
// Elements nest at most kMaxDepth deep (the root element is depth 1): a deeper start tag ends
// the parse with an error located at that tag. Real feature sets nest a handful of levels;
// the limit keeps a hostile document from building a tree of unbounded depth.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/QXObj.h"
#include "xml/XmlParser.h"

class FunConfigXMLParser {
 public:
  using ConfigMap = Map<std::string, QXObj>;

  static constexpr std::size_t kMaxDepth = 1024;

  class ParseHandler : public buzz::XmlParseHandler {
   public:
    ~ParseHandler() override;
    void OnStartElement(buzz::XmlParseContext* context, const char* name,
                        const char** attributes) override;
    void OnEndElement(buzz::XmlParseContext* context, const char* name) override;
    void OnCharacterData(buzz::XmlParseContext* context, const char* text, int length) override;
    // Writes the failure line to the log; the parser's state is left alone.
    void OnError(buzz::XmlParseContext* context, XML_Error code) override;

    FunConfigXMLParser* m_pOwner = nullptr;
  };

  FunConfigXMLParser();
  virtual ~FunConfigXMLParser();

  FunConfigXMLParser(const FunConfigXMLParser&) = delete;
  FunConfigXMLParser& operator=(const FunConfigXMLParser&) = delete;

  // Parses data[0, length) into `root`, adding to what it holds. `data` must be followed by a
  // NUL byte. Returns true when the root's end tag was read (even if an error came after it),
  // otherwise whether the document parsed without error. One parser serves one document.
  virtual bool Parse(ConfigMap* root, const char* data, std::size_t length);

  // The builder's steps, called by ParseHandler.
  void StartElement(buzz::XmlParseContext* context, const char* name, const char** attributes);
  void AddAttributes(buzz::XmlParseContext* context, const char* name, const char** attributes);
  void EndElement(buzz::XmlParseContext* context, const char* name);

 private:
  // One open element. The root's frame points at the caller's map and owns nothing; every
  // other frame owns its working map until the element is complete.
  struct Frame {
    ConfigMap* map;
    std::unique_ptr<ConfigMap> owned;
  };

  static bool MayBeRoot(const char* qualified_name);
  static bool IsRootName(const std::string& resolved);
  void CompleteElement(std::string key);

  ParseHandler m_Handler;
  buzz::XmlParser m_XmlParser;
  ConfigMap* m_pRoot = nullptr;
  std::int32_t m_nState = 0;
  std::string m_sEmbeddedName;
  std::size_t m_nEmbeddedStart = 0;
  std::size_t m_nEmbeddedEnd = 0;
  bool m_bEmbedded = false;
  const char* m_pData = nullptr;
  std::size_t m_nLength = 0;
  bool m_bRootClosed = false;
  // Elements open inside the embedded element, so the capture ends at its own end tag.
  std::size_t m_nEmbeddedDepth = 0;
  // Elements open in the document, embedded ones included.
  std::size_t m_nDepth = 0;
  std::vector<Frame> m_ElementStack;
  // Emptied working maps kept for the next elements, to save an allocation per element.
  std::vector<std::unique_ptr<ConfigMap>> m_SpareMaps;
};
