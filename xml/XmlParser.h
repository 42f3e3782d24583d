#pragma once
// buzz::XmlParser: an event parser over expat that does its own namespace scoping, enforces
// a few document rules (XML 1.0, UTF-8 only, no standalone="no", no empty URI in a prefixed
// declaration) and reports the first error of a document exactly once.

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "log/scoped_ptr.h"

namespace buzz {

// A (namespace URI, local name) pair. The default value, both parts empty, is what a name
// that cannot be resolved gives.
struct ResolvedName {
  std::string namespace_uri;
  std::string local_name;

  // "uri:local" when there is a namespace, the bare local name otherwise.
  std::string Joined() const&;
  // Same text; takes the local name over instead of copying it when there is no namespace.
  std::string Joined() &&;

  bool operator==(const ResolvedName&) const = default;
};

// The namespace bindings in scope along the path of open elements.
class NamespaceStack {
 public:
  static constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
  static constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

  NamespaceStack();

  void OpenScope();
  void CloseScope();
  void AddDeclaration(std::string_view prefix, std::string_view uri);

  // Looks the prefix up, innermost binding first. Returns false when it is not bound; the
  // empty prefix is always bound (to "" when nothing declares a default namespace).
  bool UriForPrefix(std::string_view prefix, std::string* uri) const;

  std::size_t DeclarationCount() const { return declarations->size(); }
  std::size_t ScopeDepth() const { return scope_marks->size(); }

 private:
  // prefix, URI, prefix, URI, ... in declaration order; "" is the default namespace.
  talk_base::scoped_ptr<std::vector<std::string>> declarations;
  // per open element: the size of `declarations` when its scope opened.
  talk_base::scoped_ptr<std::vector<std::size_t>> scope_marks;
};

// What a handler may ask of the parser during a callback.
class XmlParseContext {
 public:
  virtual ~XmlParseContext() = default;
  // `qualified_name` is NUL-terminated UTF-8 as written in the document.
  virtual ResolvedName ResolveName(const char* qualified_name, bool is_attribute) const = 0;
  // Records `code` unless an error is already pending; 0 changes nothing.
  virtual void ReportError(XML_Error code) = 0;
  // Location of the current event; a null pointer leaves that value out.
  virtual void GetLocation(std::uint64_t* line, std::uint64_t* column,
                           std::uint64_t* byte_index) const = 0;
};

// Callbacks of a parse. All pointers are valid only during the call.
class XmlParseHandler {
 public:
  virtual ~XmlParseHandler() = default;
  // `name` is the qualified name as written; `attributes` alternates name and value and ends
  // with a null pointer. Namespace declarations are ordinary attributes here.
  virtual void OnStartElement(XmlParseContext* context, const char* name,
                              const char** attributes) = 0;
  virtual void OnEndElement(XmlParseContext* context, const char* name) = 0;
  // `text` is not terminated; one run of text may come in several pieces.
  virtual void OnCharacterData(XmlParseContext* context, const char* text, int length) = 0;
  // Called at most once per parser, with the first error recorded.
  virtual void OnError(XmlParseContext* context, XML_Error code) = 0;
};

class XmlParser {
 public:
  class ParseContext : public XmlParseContext {
   public:
    ParseContext() = default;

    ResolvedName ResolveName(const char* qualified_name, bool is_attribute) const override;
    void ReportError(XML_Error code) override;
    void GetLocation(std::uint64_t* line, std::uint64_t* column,
                     std::uint64_t* byte_index) const override;

    void EnterElement() { namespaces.OpenScope(); }
    void LeaveElement() { namespaces.CloseScope(); }
    void DeclareNamespace(std::string_view prefix, std::string_view uri) {
      namespaces.AddDeclaration(prefix, uri);
    }
    void SetLocation(std::int64_t new_line, std::int64_t new_column, std::int64_t new_byte_index);
    XML_Error PendingError() const { return static_cast<XML_Error>(error); }

   private:
    NamespaceStack namespaces;
    std::int32_t error = XML_ERROR_NONE;
    std::int64_t line = 0;        // from 1
    std::int64_t column = 0;      // from 0
    std::int64_t byte_index = 0;  // -1 when expat has no current event
  };

  // `handler` is not owned and must outlive the parser. Throws std::bad_alloc when expat
  // cannot create its parser.
  explicit XmlParser(XmlParseHandler* handler);
  virtual ~XmlParser();

  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Feeds one chunk; chunk boundaries may fall anywhere. Returns true while no error has been
  // recorded. After the error has been reported, every call returns false at once.
  //
  // An exception thrown inside a callback (std::bad_alloc, or the handler's own) stops the
  // parse and leaves this call once expat has returned; OnError is not called for it, and the
  // parser is then spent: every later call returns false at once.
  bool Parse(const char* data, std::size_t length, bool is_final);

 private:
  // Runs a callback's work; an exception must not unwind through expat's C frames, so it is
  // kept and the parse is stopped.
  template <class Work>
  void Guarded(Work&& work) noexcept;

  static void HandleStartElement(void* user_data, const XML_Char* name, const XML_Char** attributes);
  static void HandleEndElement(void* user_data, const XML_Char* name);
  static void HandleCharacterData(void* user_data, const XML_Char* text, int length);
  static void HandleXmlDeclaration(void* user_data, const XML_Char* version,
                                   const XML_Char* encoding, int standalone);

  void UpdateLocation();

  ParseContext context;
  XML_Parser expat = nullptr;
  XmlParseHandler* handler;
  bool error_reported = false;
  // The exception a callback threw, rethrown when expat has returned.
  std::exception_ptr callback_exception;
};

}  // namespace buzz
