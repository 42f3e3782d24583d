#include "common/FunConfigXMLParser.h"

#include <cctype>
#include <cstring>

#include "log/logging.h"

namespace {

constexpr char kEmbeddedKey[] = "_Value_";
constexpr char kEmbeddedMarker[] = "embedded";

}  // namespace

FunConfigXMLParser::ParseHandler::~ParseHandler() = default;

void FunConfigXMLParser::ParseHandler::OnStartElement(buzz::XmlParseContext* context,
                                                      const char* name, const char** attributes) {
  m_pOwner->StartElement(context, name, attributes);
}

void FunConfigXMLParser::ParseHandler::OnEndElement(buzz::XmlParseContext* context,
                                                    const char* name) {
  m_pOwner->EndElement(context, name);
}

void FunConfigXMLParser::ParseHandler::OnCharacterData(buzz::XmlParseContext*, const char*, int) {
  // Element text is not part of the tree.
}

void FunConfigXMLParser::ParseHandler::OnError(buzz::XmlParseContext* context, XML_Error) {
  std::uint64_t line = 0, column = 0, byte_index = 0;
  context->GetLocation(&line, &column, &byte_index);
  // The statement reports a fixed source location, whatever file and line it sits at.
  LOG_AT("common/FunConfigXMLParser", 170, talk_base::Error)
      << "Config xml parser parsing failed. error line:" << line << ", colume:" << column
      << ", byte:" << byte_index;
}

FunConfigXMLParser::FunConfigXMLParser() : m_XmlParser(&m_Handler) { m_Handler.m_pOwner = this; }

FunConfigXMLParser::~FunConfigXMLParser() = default;

bool FunConfigXMLParser::MayBeRoot(const char* qualified_name) {
  // The resolved name can only be "qxfunconfig" (in any case) when the local part, the text
  // after the first colon, has that length: a namespace would only make it longer.
  const char* colon = std::strchr(qualified_name, ':');
  const char* local = colon ? colon + 1 : qualified_name;
  return std::strlen(local) == sizeof("qxfunconfig") - 1;
}

bool FunConfigXMLParser::IsRootName(const std::string& resolved) {
  static constexpr char kRoot[] = "qxfunconfig";
  if (resolved.size() != sizeof(kRoot) - 1) return false;
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(resolved[i])) != kRoot[i]) return false;
  }
  return true;
}

bool FunConfigXMLParser::Parse(ConfigMap* root, const char* data, std::size_t length) {
  if (root == nullptr || data == nullptr) return false;
  m_pRoot = root;
  m_nState = 0;
  m_sEmbeddedName.clear();
  m_pData = data;
  m_nLength = length;
  m_bRootClosed = false;
  m_bEmbedded = false;
  m_nEmbeddedEnd = 0;
  m_nEmbeddedStart = 0;
  m_nEmbeddedDepth = 0;
  m_nDepth = 0;
  m_ElementStack.clear();
  const bool parsed = m_XmlParser.Parse(data, length, true);
  return m_bRootClosed || parsed;
}

void FunConfigXMLParser::StartElement(buzz::XmlParseContext* context, const char* name,
                                      const char** attributes) {
  if (++m_nDepth > kMaxDepth) {
    // Reported at this start tag; no further callback comes.
    context->ReportError(XML_ERROR_SYNTAX);
    return;
  }
  if (MayBeRoot(name) && IsRootName(context->ResolveName(name, false).Joined())) {
    m_nState = 1;
    m_ElementStack.push_back(Frame{m_pRoot, nullptr});
    return;
  }
  if (m_bEmbedded) {
    ++m_nEmbeddedDepth;
    return;
  }
  if (m_nState != 1) {
    context->ReportError(XML_ERROR_SYNTAX);
    return;
  }
  std::unique_ptr<ConfigMap> map;
  if (m_SpareMaps.empty()) {
    map = std::make_unique<ConfigMap>();
  } else {
    map = std::move(m_SpareMaps.back());
    m_SpareMaps.pop_back();
  }
  ConfigMap* raw = map.get();
  m_ElementStack.push_back(Frame{raw, std::move(map)});
  AddAttributes(context, name, attributes);
}

void FunConfigXMLParser::AddAttributes(buzz::XmlParseContext* context, const char* name,
                                       const char** attributes) {
  ConfigMap& top = *m_ElementStack.back().map;
  for (const char** attr = attributes; attr[0] != nullptr; attr += 2) {
    // An unprefixed attribute is in no namespace whatever is declared, so its resolved name
    // is the name as written; only prefixed names need the namespace lookup.
    std::string key = std::strchr(attr[0], ':') == nullptr
                          ? std::string(attr[0])
                          : context->ResolveName(attr[0], true).Joined();
    const char* value = attr[1];
    if (key == kEmbeddedKey && std::strcmp(value, kEmbeddedMarker) == 0) {
      m_sEmbeddedName = context->ResolveName(name, false).Joined();
      m_bEmbedded = true;
      m_nEmbeddedDepth = 0;
      std::uint64_t tag_start = 0;
      context->GetLocation(nullptr, nullptr, &tag_start);
      // The capture starts after the first '>' from the start tag's '<'; the document's
      // terminating NUL (or its end) stops the search.
      const char* close = nullptr;
      if (tag_start < m_nLength) {
        const char* from = m_pData + tag_start;
        close = static_cast<const char*>(std::memchr(from, '>', m_nLength - tag_start));
        if (close != nullptr && std::memchr(from, '\0', static_cast<std::size_t>(close - from))) {
          close = nullptr;
        }
      }
      if (close != nullptr) {
        m_nEmbeddedStart = static_cast<std::size_t>(close - m_pData) + 1;
      } else {
        context->ReportError(XML_ERROR_SYNTAX);
      }
      continue;
    }
    // Built in place when the key is new (one copy of the text); an existing key is
    // overwritten, so the last write wins.
    auto [slot, inserted] = top.try_emplace(std::move(key), value);
    if (!inserted) slot->second = QXObj(value);
  }
}

void FunConfigXMLParser::EndElement(buzz::XmlParseContext* context, const char* name) {
  if (m_nDepth > 0) --m_nDepth;
  std::string resolved = context->ResolveName(name, false).Joined();
  if (IsRootName(resolved)) {
    if (!m_ElementStack.empty()) m_ElementStack.pop_back();
    m_nState = 0;
    m_bRootClosed = true;
    return;
  }
  if (m_bEmbedded) {
    if (m_nEmbeddedDepth > 0) {
      // The end of an element inside the embedded one.
      --m_nEmbeddedDepth;
      return;
    }
    // The embedded element's own end tag: keep everything up to its '<'.
    std::uint64_t tag_start = 0;
    context->GetLocation(nullptr, nullptr, &tag_start);
    m_nEmbeddedEnd = tag_start < m_nLength ? static_cast<std::size_t>(tag_start) : m_nLength;
    std::string text;
    if (m_nEmbeddedEnd > m_nEmbeddedStart) {
      text.assign(m_pData + m_nEmbeddedStart, m_nEmbeddedEnd - m_nEmbeddedStart);
    }
    // Only a working map takes the text: the top-level map holds sections alone.
    if (!m_ElementStack.empty() && m_ElementStack.back().owned) {
      (*m_ElementStack.back().map)[kEmbeddedKey] = QXObj(text.c_str());
    }
    CompleteElement(std::move(resolved));
    m_sEmbeddedName.clear();
    m_nEmbeddedStart = 0;
    m_nEmbeddedEnd = 0;
    m_bEmbedded = false;
    return;
  }
  CompleteElement(std::move(resolved));
}

void FunConfigXMLParser::CompleteElement(std::string key) {
  // Never pop or read below the root: a finished element needs its own working map on top
  // and a parent beneath it.
  if (m_ElementStack.size() < 2 || !m_ElementStack.back().owned) return;
  std::unique_ptr<ConfigMap> done = std::move(m_ElementStack.back().owned);
  m_ElementStack.pop_back();
  // Move the finished map into the parent instead of copying it: store an empty map value,
  // then swap the contents in.
  static const ConfigMap kEmpty;
  ConfigMap& parent = *m_ElementStack.back().map;
  auto [slot, inserted] = parent.try_emplace(std::move(key), kEmpty);
  if (!inserted) slot->second = QXObj(kEmpty);
  slot->second.GetMap()->swap(*done);
  // `done` now holds what the slot held before (usually nothing): clear it for reuse.
  done->clear();
  m_SpareMaps.push_back(std::move(done));
}
