#include "xml/XmlParser.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace buzz {

namespace {

// Works without the locale, so results do not vary with the host's settings.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "xml" followed by anything, in any case: reserved by Namespaces in XML.
bool HasReservedXmlStart(std::string_view prefix) {
  // The size test comes first and keeps the three index reads in range. "XMLfoo" matches, "xm"
  // does not.
  return prefix.size() >= 3 && LowerAscii(prefix[0]) == 'x' && LowerAscii(prefix[1]) == 'm' &&
         LowerAscii(prefix[2]) == 'l';
}

// Only UTF-8 may be named; characters after "utf-8" are not looked at.
bool NamesUtf8(const char* encoding) {
  static constexpr char kUtf8[] = "utf-8";
  for (int i = 0; i < 5; ++i) {
    // The terminator test stops a short name before reading past its end. "UTF-8" passes; "utf-16"
    // fails at index 4, '1' against '8'.
    if (encoding[i] == '\0' || LowerAscii(encoding[i]) != kUtf8[i]) return false;
  }
  return true;
}

}  // namespace

std::string ResolvedName::Joined() && {
  if (namespace_uri.empty()) return std::move(local_name);
  // With a namespace a new string is needed anyway, so the copying overload builds it and this
  // object stays intact.
  return static_cast<const ResolvedName&>(*this).Joined();
}

std::string ResolvedName::Joined() const& {
  if (namespace_uri.empty()) return local_name;
  std::string joined;
  // One allocation suffices: "urn:a" and "b" need 5 + 1 + 1 = 7 characters for "urn:a:b".
  joined.reserve(namespace_uri.size() + 1 + local_name.size());
  joined.append(namespace_uri).append(1, ':').append(local_name);
  return joined;
}

NamespaceStack::NamespaceStack()
    : declarations(new std::vector<std::string>), scope_marks(new std::vector<std::size_t>) {}

void NamespaceStack::OpenScope() { scope_marks->push_back(declarations->size()); }

void NamespaceStack::CloseScope() {
  if (scope_marks->empty()) return;
  const std::size_t mark = scope_marks->back();
  scope_marks->pop_back();
  // Drops what the closing element declared. If 2 strings were held when it opened and it added
  // one pair, the size goes from 4 back to 2.
  if (mark < declarations->size()) declarations->resize(mark);
}

// Stores copies, since the views may point into expat's buffers, which last only for the callback.
// Both strings must be added together: lookup walks the vector in pairs.
void NamespaceStack::AddDeclaration(std::string_view prefix, std::string_view uri) {
  declarations->emplace_back(prefix);
  declarations->emplace_back(uri);
}

bool NamespaceStack::UriForPrefix(std::string_view prefix, std::string* uri) const {
  // Reserved prefixes are answered before the stack is searched, so no declaration can rebind
  // "xml" or "xmlns", and others such as "xmlfoo" stay unbound even when declared.
  if (HasReservedXmlStart(prefix)) {
    if (prefix == "xml") {
      uri->assign(kXmlNamespace);
      return true;
    }
    if (prefix == "xmlns") {
      uri->assign(kXmlnsNamespace);
      return true;
    }
    uri->clear();
    return false;
  }
  const std::vector<std::string>& d = *declarations;
  // `i` is one past the pair being read: with 4 strings it tests index 2, then 0. The bound of 2
  // also keeps the unsigned index from wrapping on an empty stack.
  for (std::size_t i = d.size(); i >= 2; i -= 2) {
    if (d[i - 2] == prefix) {
      uri->assign(d[i - 1]);
      return true;
    }
  }
  uri->clear();
  return prefix.empty();
}

ResolvedName XmlParser::ParseContext::ResolveName(const char* qualified_name,
                                                  bool is_attribute) const {
  ResolvedName result;
  const std::string_view name(qualified_name);
  const std::size_t colon = name.find(':');
  // Splits at the first colon. An unbound prefix leaves both parts empty, so the caller can tell
  // it from a name without a namespace.
  if (colon != std::string_view::npos) {
    if (namespaces.UriForPrefix(name.substr(0, colon), &result.namespace_uri)) {
      result.local_name.assign(name.substr(colon + 1));
    }
    return result;
  }
  result.local_name.assign(name);
  // A default namespace applies to elements, not to unprefixed attributes. The result can be
  // ignored because the empty prefix always resolves.
  if (!is_attribute) namespaces.UriForPrefix("", &result.namespace_uri);
  return result;
}

// The first code stays, so a follow-up failure cannot hide the original cause.
void XmlParser::ParseContext::ReportError(XML_Error code) {
  if (error == XML_ERROR_NONE) error = code;
}

void XmlParser::ParseContext::GetLocation(std::uint64_t* out_line, std::uint64_t* out_column,
                                          std::uint64_t* out_byte_index) const {
  // The out-values are unsigned: a value expat does not have (-1 when it has no current
  // event, as older expat builds say for an empty document) is given as 0, never as a
  // wrapped 2^64 - 1.
  const auto unsigned_or_zero = [](std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); };
  if (out_line) *out_line = unsigned_or_zero(line);
  if (out_column) *out_column = unsigned_or_zero(column);
  if (out_byte_index) *out_byte_index = unsigned_or_zero(byte_index);
}

void XmlParser::ParseContext::SetLocation(std::int64_t new_line, std::int64_t new_column,
                                          std::int64_t new_byte_index) {
  line = new_line;
  column = new_column;
  byte_index = new_byte_index;
}

XmlParser::XmlParser(XmlParseHandler* handler) : handler(handler) {
  // The variant without namespace processing is used on purpose of scoping here: qualified names
  // and xmlns attributes arrive as written. A null encoding leaves detection to expat.
  expat = XML_ParserCreate(nullptr);
  if (expat == nullptr) throw std::bad_alloc();
  XML_SetUserData(expat, this);
  XML_SetElementHandler(expat, &XmlParser::HandleStartElement, &XmlParser::HandleEndElement);
  XML_SetCharacterDataHandler(expat, &XmlParser::HandleCharacterData);
  XML_SetXmlDeclHandler(expat, &XmlParser::HandleXmlDeclaration);
}

XmlParser::~XmlParser() { XML_ParserFree(expat); }

void XmlParser::UpdateLocation() {
  // Line and column are held as 32-bit values, as expat's own callers traditionally do.
  // expat 2.8 gave the position calls 64-bit forms and deprecated the old ones.
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 8)
  const auto line = static_cast<std::int32_t>(XML_GetCurrentLineNumber64(expat));
  const auto column = static_cast<std::int32_t>(XML_GetCurrentColumnNumber64(expat));
  const std::int64_t index = XML_GetCurrentByteIndex64(expat);
#else
  const auto line = static_cast<std::int32_t>(XML_GetCurrentLineNumber(expat));
  const auto column = static_cast<std::int32_t>(XML_GetCurrentColumnNumber(expat));
  const std::int64_t index = XML_GetCurrentByteIndex(expat);
#endif
  context.SetLocation(line, column, index);
}

template <class Work>
void XmlParser::Guarded(Work&& work) noexcept {
  try {
    work();
  } catch (...) {
    callback_exception = std::current_exception();
    // XML_FALSE makes the stop final, not a pause that could be resumed; Parse finds the stored
    // exception after expat returns.
    XML_StopParser(expat, XML_FALSE);
  }
}

void XmlParser::HandleStartElement(void* user_data, const XML_Char* name,
                                   const XML_Char** attributes) {
  auto* self = static_cast<XmlParser*>(user_data);
  self->Guarded([&] {
    ParseContext& context = self->context;
    // A recorded error does not stop expat, so the rest of the piece still produces events; each
    // one is dropped here.
    if (context.PendingError() != XML_ERROR_NONE) return;
    context.EnterElement();
    // All declarations are recorded before the handler runs, because a prefix may be used ahead of
    // its declaration in the same tag, as in <a:x a:y="1" xmlns:a="urn:a">.
    for (const XML_Char** attr = attributes; attr[0] != nullptr; attr += 2) {
      const char* attr_name = attr[0];
      const char* value = attr[1];
      if (attr_name[0] != 'x' || std::strncmp(attr_name, "xmlns", 5) != 0) continue;
      if (attr_name[5] == ':') {
        if (value[0] == '\0') {
          context.ReportError(XML_ERROR_SYNTAX);
          return;
        }
        context.DeclareNamespace(attr_name + 6, value);
      } else if (attr_name[5] == '\0') {
        // An empty value is allowed here, unlike with a prefix: xmlns="" hides an outer default
        // namespace until this element ends.
        context.DeclareNamespace("", value);
      }
    }
    self->UpdateLocation();
    self->handler->OnStartElement(&context, name, attributes);
  });
}

void XmlParser::HandleEndElement(void* user_data, const XML_Char* name) {
  auto* self = static_cast<XmlParser*>(user_data);
  self->Guarded([&] {
    ParseContext& context = self->context;
    if (context.PendingError() != XML_ERROR_NONE) return;
    // The scope closes before the handler is called, so names resolved in OnEndElement see the
    // parent's bindings.
    context.LeaveElement();
    self->UpdateLocation();
    self->handler->OnEndElement(&context, name);
  });
}

void XmlParser::HandleCharacterData(void* user_data, const XML_Char* text, int length) {
  auto* self = static_cast<XmlParser*>(user_data);
  self->Guarded([&] {
    if (self->context.PendingError() != XML_ERROR_NONE) return;
    self->UpdateLocation();
    self->handler->OnCharacterData(&self->context, text, length);
  });
}

void XmlParser::HandleXmlDeclaration(void* user_data, const XML_Char* version,
                                     const XML_Char* encoding, int standalone) {
  // Runs without Guarded because it only compares strings and stores a code, neither of which
  // throws.
  ParseContext& context = static_cast<XmlParser*>(user_data)->context;
  if (context.PendingError() != XML_ERROR_NONE) return;
  if (version != nullptr && std::strcmp(version, "1.0") != 0) {
    // expat passes -1 for no standalone clause, 0 for "no" and 1 for "yes", so only an explicit
    // "no" is refused below.
    context.ReportError(XML_ERROR_SYNTAX);
  } else if (standalone == 0) {
    context.ReportError(XML_ERROR_SYNTAX);
  } else if (encoding != nullptr && !NamesUtf8(encoding)) {
    context.ReportError(XML_ERROR_INCORRECT_ENCODING);
  }
}

bool XmlParser::Parse(const char* data, std::size_t length, bool is_final) {
  if (error_reported) return false;
  // expat takes an int count; a larger chunk goes in as consecutive pieces rather than
  // being truncated.
  static constexpr std::size_t kMaxPiece = INT_MAX;
  bool expat_failed = false;
  // The body runs at least once, so an empty final chunk still tells expat that the document has
  // ended.
  do {
    const std::size_t piece = length < kMaxPiece ? length : kMaxPiece;
    const bool last = piece == length;
    // Only the last piece may carry is_final. A chunk of 3,000,000,000 bytes goes in as
    // 2,147,483,647 and then 852,516,353.
    if (XML_Parse(expat, data, static_cast<int>(piece), last && is_final) != XML_STATUS_OK) {
      expat_failed = true;
      break;
    }
    if (callback_exception) break;
    data += piece;
    length -= piece;
  } while (length > 0 && context.PendingError() == XML_ERROR_NONE);
  // Checked before expat_failed: stopping the parser also makes XML_Parse fail, and that must not
  // reach OnError as a document error.
  if (callback_exception) {
    // expat has returned: the exception may continue in C++ frames only.
    error_reported = true;
    std::rethrow_exception(std::exchange(callback_exception, nullptr));
  }
  if (expat_failed) {
    // A syntax error has no callback of its own to record its position, so it is taken here.
    // ReportError keeps a code that a callback recorded earlier.
    UpdateLocation();
    context.ReportError(XML_GetErrorCode(expat));
  }
  if (context.PendingError() == XML_ERROR_NONE) return true;
  // Set before the handler is called, so a Parse call from within OnError returns false, and
  // OnError is not repeated even if it throws.
  error_reported = true;
  handler->OnError(&context, context.PendingError());
  return false;
}

}  // namespace buzz
