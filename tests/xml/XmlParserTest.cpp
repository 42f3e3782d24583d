#include "xml/XmlParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

namespace {

using buzz::ResolvedName;
using buzz::XmlParseContext;
using buzz::XmlParser;

std::string Where(XmlParseContext* context) {
  std::uint64_t line = 0, column = 0, byte = 0;
  context->GetLocation(&line, &column, &byte);
  std::ostringstream out;
  out << " @" << line << ":" << column << ":" << byte;
  return out.str();
}

// Writes every callback as one line; consecutive text pieces are joined into one line that
// keeps the location of the first piece, so transcripts do not depend on how expat splits text.
class Recorder : public buzz::XmlParseHandler {
 public:
  using Hook = std::function<void(XmlParseContext*, const char* name, bool is_start)>;

  void OnStartElement(XmlParseContext* context, const char* name, const char** attributes) override {
    FlushText();
    std::string line = std::string("start ") + name;
    for (const char** a = attributes; *a != nullptr; a += 2) line += std::string(" ") + a[0] + "=" + a[1];
    lines.push_back(line + Where(context));
    if (hook) hook(context, name, true);
  }
  void OnEndElement(XmlParseContext* context, const char* name) override {
    FlushText();
    lines.push_back(std::string("end ") + name + Where(context));
    if (hook) hook(context, name, false);
  }
  void OnCharacterData(XmlParseContext* context, const char* text, int length) override {
    if (!in_text) text_where = Where(context);
    in_text = true;
    text_run.append(text, static_cast<std::size_t>(length));
  }
  void OnError(XmlParseContext* context, XML_Error code) override {
    FlushText();
    lines.push_back("error " + std::to_string(code) + Where(context));
    ++errors;
  }

  std::string Transcript() {
    FlushText();
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }

  Hook hook;
  int errors = 0;

 private:
  void FlushText() {
    if (!in_text) return;
    lines.push_back("text \"" + text_run + "\"" + text_where);
    text_run.clear();
    in_text = false;
  }
  std::vector<std::string> lines;
  bool in_text = false;
  std::string text_run;
  std::string text_where;
};

std::string ParseWhole(const std::string& doc, bool* result = nullptr) {
  Recorder recorder;
  XmlParser parser(&recorder);
  bool ok = parser.Parse(doc.data(), doc.size(), true);
  if (result) *result = ok;
  return recorder.Transcript();
}

std::string ParseSplit(const std::string& doc, std::size_t at) {
  Recorder recorder;
  XmlParser parser(&recorder);
  parser.Parse(doc.data(), at, false);
  parser.Parse(doc.data() + at, doc.size() - at, true);
  return recorder.Transcript();
}

struct TranscriptCase {
  const char* doc;
  bool result;
  const char* transcript;
};

const TranscriptCase kTranscripts[] = {
    // The end of an empty-element tag is located just after the tag; columns count
    // characters, byte indexes count bytes.
    {"<a x='1' y=\"&lt;\">hi<b/></a>", true,
     "start a x=1 y=< @1:0:0\n"
     "text \"hi\" @1:18:18\n"
     "start b @1:20:20\n"
     "end b @1:24:24\n"
     "end a @1:24:24\n"},
    // Namespace declarations stay ordinary attributes; names arrive as written.
    {"<p:a xmlns:p='u' xmlns='d'>\n <p:b/>\n</p:a>", true,
     "start p:a xmlns:p=u xmlns=d @1:0:0\n"
     "text \"\n \" @1:27:27\n"
     "start p:b @2:1:29\n"
     "end p:b @2:7:35\n"
     "text \"\n\" @2:7:35\n"
     "end p:a @3:0:36\n"},
    // Comments, processing instructions and a doctype reach the handler in no form.
    {"<?xml version='1.0'?><!DOCTYPE a><!--c--><a><?pi x?>t</a>", true,
     "start a @1:41:41\n"
     "text \"t\" @1:52:52\n"
     "end a @1:53:53\n"},
    // UTF-8 text passes through as bytes.
    {"<a>\xC3\xA9\xE2\x82\xAC</a>", true,
     "start a @1:0:0\n"
     "text \"\xC3\xA9\xE2\x82\xAC\" @1:3:3\n"
     "end a @1:5:8\n"},
    // expat's own errors carry expat's failure position.
    {"<a><b></a>", false,
     "start a @1:0:0\n"
     "start b @1:3:3\n"
     "error 7 @1:8:8\n"},
    {"", false, "error 3 @1:0:0\n"},
    {"<a>", false, "start a @1:0:0\nerror 3 @1:3:3\n"},
    {"<a/><b/>", false, "start a @1:0:0\nend a @1:4:4\nerror 9 @1:4:4\n"},
    // An empty URI in a prefixed declaration: the element is not reported and the location
    // stays at the previous event.
    {"<a xmlns:p=''/>", false, "error 2 @0:0:0\n"},
    {"<r>\n<a xmlns:p=''/></r>", false, "start r @1:0:0\ntext \"\n\" @1:3:3\nerror 2 @1:3:3\n"},
    // An empty default declaration undeclares; "xmlnsfoo" is no declaration at all.
    {"<r><a xmlns='' xmlnsfoo=''/></r>", true,
     "start r @1:0:0\nstart a xmlns= xmlnsfoo= @1:3:3\nend a @1:28:28\nend r @1:28:28\n"},
    // A declaration error does not move the location, even when it is reported at the end.
    {"<?xml version='1.0' encoding='ISO-8859-1'?><a>x</a>", false, "error 19 @0:0:0\n"},
};

TEST(XmlParserTranscript, WholeDocument) {
  for (const TranscriptCase& c : kTranscripts) {
    bool ok = !c.result;
    EXPECT_EQ(ParseWhole(c.doc, &ok), c.transcript) << c.doc;
    EXPECT_EQ(ok, c.result) << c.doc;
  }
}

TEST(XmlParserTranscript, TwoChunksGiveTheSameEventsAtEverySplit) {
  for (const TranscriptCase& c : kTranscripts) {
    const std::string doc = c.doc;
    for (std::size_t at = 0; at <= doc.size(); ++at) {
      EXPECT_EQ(ParseSplit(doc, at), c.transcript) << doc << " split at " << at;
    }
  }
}

TEST(XmlParserTranscript, ManySmallChunksKeepLocationsAndScopes) {
  const std::string doc = "<p:a xmlns:p='u'>\n  <p:b k='v'>text</p:b>\n</p:a>";
  std::vector<std::string> resolved;
  Recorder recorder;
  recorder.hook = [&](XmlParseContext* context, const char* name, bool is_start) {
    if (is_start) resolved.push_back(context->ResolveName(name, false).Joined());
  };
  XmlParser parser(&recorder);
  for (std::size_t i = 0; i < doc.size(); ++i) ASSERT_TRUE(parser.Parse(&doc[i], 1, false));
  ASSERT_TRUE(parser.Parse(nullptr, 0, true));
  EXPECT_EQ(recorder.Transcript(), ParseWhole(doc));
  EXPECT_EQ(resolved, (std::vector<std::string>{"u:a", "u:b"}));
}

struct DeclarationCase {
  const char* declaration;
  int code;
};

TEST(XmlParserDeclaration, Rules) {
  const DeclarationCase cases[] = {
      {"", 0},
      {"<?xml version='1.0'?>", 0},
      {"<?xml version='1.0' encoding='UTF-8'?>", 0},
      {"<?xml version='1.0' encoding='utf-8'?>", 0},
      {"<?xml version='1.0' encoding='uTf-8'?>", 0},
      {"<?xml version='1.0' standalone='yes'?>", 0},
      {"<?xml version='1.0' encoding='UTF-8' standalone='yes'?>", 0},
      {"<?xml version='1.1'?>", XML_ERROR_SYNTAX},
      {"<?xml version='1.0' standalone='no'?>", XML_ERROR_SYNTAX},
      {"<?xml version='1.0' encoding='ISO-8859-1'?>", XML_ERROR_INCORRECT_ENCODING},
      {"<?xml version='1.0' encoding='US-ASCII'?>", XML_ERROR_INCORRECT_ENCODING},
      // The version rule comes first.
      {"<?xml version='1.1' encoding='ISO-8859-1'?>", XML_ERROR_SYNTAX},
  };
  for (const DeclarationCase& c : cases) {
    const std::string doc = std::string(c.declaration) + "<a>x</a>";
    bool ok = false;
    const std::string transcript = ParseWhole(doc, &ok);
    EXPECT_EQ(ok, c.code == 0) << doc;
    if (c.code != 0) {
      // Nothing reaches the handler after the declaration, and the location was never set.
      EXPECT_EQ(transcript, "error " + std::to_string(c.code) + " @0:0:0\n") << doc;
    }
  }
}

struct NameCase {
  const char* doc;
  const char* at;     // element whose callback resolves the name
  bool at_start;      // in OnStartElement (true) or OnEndElement (false)
  const char* name;   // the name to resolve
  bool is_attribute;
  const char* uri;
  const char* local;
};

TEST(XmlParserNames, Resolution) {
  const std::string xml_ns(buzz::NamespaceStack::kXmlNamespace);
  const std::string xmlns_ns(buzz::NamespaceStack::kXmlnsNamespace);
  const NameCase cases[] = {
      {"<a/>", "a", true, "a", false, "", "a"},
      {"<a/>", "a", true, "p:x", false, "", ""},
      {"<a xmlns:p='u'/>", "a", true, "p:x", false, "u", "x"},
      {"<a xmlns:p='u'/>", "a", true, "p:x", true, "u", "x"},
      {"<a/>", "a", true, "xml:lang", true, xml_ns.c_str(), "lang"},
      {"<a/>", "a", true, "xmlns:q", true, xmlns_ns.c_str(), "q"},
      // Reserved prefixes never resolve, even when declared; a redeclared xml keeps its binding.
      {"<a xmlns:xmlfoo='u'/>", "a", true, "xmlfoo:b", false, "", ""},
      {"<a/>", "a", true, "XML:b", false, "", ""},
      {"<a/>", "a", true, "Xml:b", false, "", ""},
      {"<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>", "a", true, "xml:b", false,
       xml_ns.c_str(), "b"},
      // Default namespace: elements take it, unprefixed attributes never do.
      {"<a xmlns='u'><b c='1'/></a>", "b", true, "b", false, "u", "b"},
      {"<a xmlns='u'><b c='1'/></a>", "b", true, "c", true, "", "c"},
      {"<r xmlns='u'><a xmlns=''><b/></a></r>", "b", true, "b", false, "", "b"},
      // The scope closes before the end tag is reported.
      {"<p:a xmlns:p='u'></p:a>", "p:a", true, "p:a", false, "u", "a"},
      {"<p:a xmlns:p='u'></p:a>", "p:a", false, "p:a", false, "", ""},
      {"<a xmlns='u'><b xmlns='v'/></a>", "b", false, "b", false, "u", "b"},
      // Inner declarations shadow outer ones and disappear with their element.
      {"<a xmlns:p='u1'><b xmlns:p='u2'/><c/></a>", "b", true, "p:x", false, "u2", "x"},
      {"<a xmlns:p='u1'><b xmlns:p='u2'/><c/></a>", "c", true, "p:x", false, "u1", "x"},
      // Only the first colon splits; a leading colon means the empty prefix.
      {"<a:b:c xmlns:a='u'/>", "a:b:c", true, "a:b:c", false, "u", "b:c"},
      {"<a/>", "a", true, ":x", false, "", "x"},
      {"<a xmlns='u'/>", "a", true, ":x", false, "u", "x"},
  };
  for (const NameCase& c : cases) {
    Recorder recorder;
    ResolvedName got{"unset", "unset"};
    recorder.hook = [&](XmlParseContext* context, const char* name, bool is_start) {
      if (std::string(name) == c.at && is_start == c.at_start) got = context->ResolveName(c.name, c.is_attribute);
    };
    XmlParser parser(&recorder);
    ASSERT_TRUE(parser.Parse(c.doc, std::strlen(c.doc), true)) << c.doc;
    EXPECT_EQ(got, (ResolvedName{c.uri, c.local})) << c.doc << " resolving " << c.name;
  }
}

TEST(XmlParserNames, JoinedForm) {
  EXPECT_EQ((ResolvedName{"urn:a", "b"}).Joined(), "urn:a:b");
  EXPECT_EQ((ResolvedName{"", "b"}).Joined(), "b");
  EXPECT_EQ(ResolvedName{}.Joined(), "");
}

TEST(XmlParserNames, StackScopesBalance) {
  buzz::NamespaceStack stack;
  std::string uri;
  stack.OpenScope();
  stack.AddDeclaration("p", "u1");
  stack.OpenScope();
  stack.AddDeclaration("p", "u2");
  stack.AddDeclaration("", "d");
  EXPECT_TRUE(stack.UriForPrefix("p", &uri));
  EXPECT_EQ(uri, "u2");
  stack.CloseScope();
  EXPECT_EQ(stack.DeclarationCount(), 2u);
  EXPECT_TRUE(stack.UriForPrefix("p", &uri));
  EXPECT_EQ(uri, "u1");
  EXPECT_TRUE(stack.UriForPrefix("", &uri));
  EXPECT_EQ(uri, "");
  EXPECT_FALSE(stack.UriForPrefix("q", &uri));
  stack.CloseScope();
  stack.CloseScope();  // an unbalanced close is harmless
  EXPECT_EQ(stack.DeclarationCount(), 0u);
  EXPECT_EQ(stack.ScopeDepth(), 0u);
}

// The handler's own errors: first one wins, no further callbacks, reported once.
TEST(XmlParserErrors, HandlerReportedErrorStopsCallbacks) {
  Recorder recorder;
  recorder.hook = [](XmlParseContext* context, const char* name, bool is_start) {
    if (std::string(name) == "b" && is_start) {
      context->ReportError(XML_ERROR_NONE);  // no effect
      context->ReportError(XML_ERROR_SYNTAX);
      context->ReportError(XML_ERROR_INVALID_TOKEN);  // ignored: the first error wins
    }
  };
  XmlParser parser(&recorder);
  const std::string doc = "<a>\n <b/><c/></a>";
  EXPECT_FALSE(parser.Parse(doc.data(), doc.size(), true));
  EXPECT_EQ(recorder.Transcript(),
            "start a @1:0:0\ntext \"\n \" @1:3:3\nstart b @2:1:5\nerror 2 @2:1:5\n");
  // Refused after the report: no expat call, no second report.
  EXPECT_FALSE(parser.Parse("<x/>", 4, true));
  EXPECT_EQ(recorder.errors, 1);
}

TEST(XmlParserErrors, HandlerErrorBeatsExpatErrorButExpatPositionWins) {
  Recorder recorder;
  recorder.hook = [](XmlParseContext* context, const char* name, bool is_start) {
    if (std::string(name) == "b" && is_start) context->ReportError(XML_ERROR_SYNTAX);
  };
  XmlParser parser(&recorder);
  const std::string doc = "<a><b/></c>";
  EXPECT_FALSE(parser.Parse(doc.data(), doc.size(), true));
  EXPECT_EQ(recorder.Transcript(), "start a @1:0:0\nstart b @1:3:3\nerror 2 @1:9:9\n");
}

TEST(XmlParserErrors, ErrorInFirstChunkIsReportedThereAndLaterChunksAreRefused) {
  Recorder recorder;
  XmlParser parser(&recorder);
  EXPECT_FALSE(parser.Parse("<a><<", 5, false));
  EXPECT_EQ(recorder.errors, 1);
  EXPECT_FALSE(parser.Parse("</a>", 4, true));
  EXPECT_EQ(recorder.errors, 1);
}

TEST(XmlParserErrors, InputAfterTheFinalChunkIsReportedAsFinished) {
  Recorder recorder;
  XmlParser parser(&recorder);
  EXPECT_TRUE(parser.Parse("<a/>", 4, true));
  EXPECT_FALSE(parser.Parse("<a/>", 4, true));
  EXPECT_EQ(recorder.errors, 1);
  EXPECT_NE(recorder.Transcript().find("error 36 "), std::string::npos);
}

// Arbitrary bytes never crash and never report more than once.
TEST(XmlParserErrors, GarbageIsReportedOnce) {
  const std::string docs[] = {
      std::string("\0\0\0", 3), "\xFF\xFE<\0a\0/\0>\0", "<a \xC3>", "<a>\xED\xA0\x80</a>",
      "<!DOCTYPE a [<!ENTITY e '&e;'>]><a>&e;</a>", "]]>", "<a:>"};
  for (const std::string& doc : docs) {
    Recorder recorder;
    XmlParser parser(&recorder);
    parser.Parse(doc.data(), doc.size(), true);
    parser.Parse(doc.data(), doc.size(), true);
    EXPECT_LE(recorder.errors, 1) << doc;
  }
}

// An exception from the handler must not unwind through expat's C frames: the parse stops
// at that callback and the exception leaves Parse as it was thrown, with no OnError.
TEST(XmlParserErrors, HandlerExceptionStopsTheParseAndLeavesParse) {
  struct Case {
    const char* name;
    bool at_start;
    std::function<void()> raise;
    const char* transcript;
  };
  const Case cases[] = {
      {"b", true, [] { throw std::bad_alloc(); }, "start a @1:0:0\nstart b @1:3:3\n"},
      {"b", false, [] { throw std::runtime_error("handler"); },
       "start a @1:0:0\nstart b @1:3:3\nend b @1:6:6\n"},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    recorder.hook = [&c](XmlParseContext*, const char* name, bool is_start) {
      if (name == std::string(c.name) && is_start == c.at_start) c.raise();
    };
    XmlParser parser(&recorder);
    const std::string doc = "<a><b></b><c/></a>";
    bool threw_expected = false;
    try {
      parser.Parse(doc.data(), doc.size(), true);
    } catch (const std::bad_alloc&) {
      threw_expected = c.at_start;
    } catch (const std::runtime_error& e) {
      threw_expected = !c.at_start && std::string(e.what()) == "handler";
    }
    EXPECT_TRUE(threw_expected) << c.transcript;
    EXPECT_EQ(recorder.Transcript(), c.transcript);
    // The parser is spent: no more callbacks and no error report.
    EXPECT_FALSE(parser.Parse("<x/>", 4, true));
    EXPECT_EQ(recorder.Transcript(), c.transcript);
    EXPECT_EQ(recorder.errors, 0);
  }
}

}  // namespace
