#include "common/FunConfigXMLParser.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/ConfigTestSupport.h"

namespace {

using config_test::ConfigMap;
using config_test::Dump;
using config_test::LogCapture;

std::string FailureLine(int line, int column, int byte) {
  return "Error(FunConfigXMLParser:170): Config xml parser parsing failed. error line:" +
         std::to_string(line) + ", colume:" + std::to_string(column) +
         ", byte:" + std::to_string(byte) + "\n";
}

struct BuildCase {
  const char* doc;
  bool result;
  const char* tree;
  const char* log;  // nullptr: nothing logged
};

// Every top-level value of a built tree is a section map, whatever the document.
void ExpectOnlySections(const ConfigMap& tree, const std::string& doc) {
  for (const auto& [key, value] : tree) {
    EXPECT_EQ(value.GetType(), QXObj::TYPE_MAP) << doc << " section " << key;
  }
}

TEST(FunConfigXMLParser, BuildsTreesFromDocuments) {
  const std::string other_failure = FailureLine(1, 0, 0);
  const std::string after_root_failure = FailureLine(1, 31, 31);
  const std::string nested_root_failure = FailureLine(1, 57, 57);
  const std::string mismatch_failure = FailureLine(1, 22, 22);
  const BuildCase cases[] = {
      {"<QXFunConfig/>", true, "", nullptr},
      {"<QXFunConfig a='1' b='2'/>", true, "", nullptr},
      {"<?xml version='1.0' encoding='UTF-8'?>\n<!-- features -->\n<qxfunconfig><S/></qxfunconfig>",
       true, "S {\n}\n", nullptr},
      {"<qXfUnCoNfIg><S/></QxFuNcOnFiG>", false, "S {\n}\n", "any"},  // expat: mismatched tag
      {"<QXFUNCONFIG><S/></QXFUNCONFIG>", true, "S {\n}\n", nullptr},
      {"<Other/>", false, "", other_failure.c_str()},
      {"", false, "", other_failure.c_str()},
      // The last write wins: a later sibling replaces an earlier one, a child an attribute.
      {"<QXFunConfig><S a='1' b='x'/><S c='2'/></QXFunConfig>", true, "S {\n  c = \"2\"\n}\n",
       nullptr},
      {"<QXFunConfig><S Enabled='1'><Enabled v='0'/></S></QXFunConfig>", true,
       "S {\n  Enabled {\n    v = \"0\"\n  }\n}\n", nullptr},
      {"<QXFunConfig><S>text<T/>more</S></QXFunConfig>", true, "S {\n  T {\n  }\n}\n", nullptr},
      {"<QXFunConfig><A><B><C d='&lt;&#233;'/></B></A></QXFunConfig>", true,
       "A {\n  B {\n    C {\n      d = \"<\xC3\xA9\"\n    }\n  }\n}\n", nullptr},
      // Embedded elements keep their whole content as text; their children leave no entries.
      {"<QXFunConfig><S k='1' _Value_='embedded' j='2'><A x=\"1\"/></S></QXFunConfig>", true,
       "S {\n  _Value_ = \"<A x=\"1\"/>\"\n  j = \"2\"\n  k = \"1\"\n}\n", nullptr},
      {"<QXFunConfig>\n  <S _Value_='embedded'>\n    <A/>\n  </S>\n</QXFunConfig>", true,
       "S {\n  _Value_ = \"\n    <A/>\n  \"\n}\n", nullptr},
      {"<QXFunConfig><S _Value_='embedded'></S><T _Value_='embedded'/></QXFunConfig>", true,
       "S {\n  _Value_ = \"\"\n}\nT {\n  _Value_ = \"\"\n}\n", nullptr},
      {"<QXFunConfig><S _Value_='other'/></QXFunConfig>", true, "S {\n  _Value_ = \"other\"\n}\n",
       nullptr},
      // A '>' in an attribute value before the tag's own '>' starts the capture early.
      {"<QXFunConfig><S a='>x' _Value_='embedded'>body</S></QXFunConfig>", true,
       "S {\n  _Value_ = \"x' _Value_='embedded'>body\"\n  a = \">x\"\n}\n", nullptr},
      // Elements named like the embedded one nest; the capture ends at its own end tag.
      {"<QXFunConfig><S _Value_='embedded'><S><S/></S>tail</S><T/></QXFunConfig>", true,
       "S {\n  _Value_ = \"<S><S/></S>tail\"\n}\nT {\n}\n", nullptr},
      // Trailing junk after the root: the tree is complete and the result true, but the
      // failure is still logged.
      {"<QXFunConfig><S/></QXFunConfig><X/>", true, "S {\n}\n", after_root_failure.c_str()},
      // A root-named element inside a section acts as the root again: its children land in
      // the top-level map, and the next start tag fails (After root) while the result stays
      // true.
      {"<QXFunConfig><S><qxfunconfig><T a='1'/></qxfunconfig></S><U/></QXFunConfig>", true,
       "S {\n}\nT {\n  a = \"1\"\n}\n", nested_root_failure.c_str()},
      // A root in a namespace is not the root.
      {"<QXFunConfig xmlns='urn:a'><S/></QXFunConfig>", false, "", other_failure.c_str()},
      // Namespaced names are keyed by their joined form, elements resolved at their end tag.
      {"<QXFunConfig xmlns:p='urn:p'><p:S p:a='1' b='2'/></QXFunConfig>", true,
       "urn:p:S {\n  b = \"2\"\n  urn:p:a = \"1\"\n}\n", nullptr},
      {"<QXFunConfig><S xmlns='u'><T/></S></QXFunConfig>", true,
       "S {\n  u:T {\n  }\n  xmlns = \"u\"\n}\n", nullptr},
      {"<QXFunConfig><S xmlns='u' _Value_='embedded'><x/></S></QXFunConfig>", true,
       "S {\n  _Value_ = \"<x/>\"\n  xmlns = \"u\"\n}\n", nullptr},
      // A failure part-way keeps the entries completed before it.
      {"<QXFunConfig><A/><B></QXFunConfig>", false, "A {\n}\n", mismatch_failure.c_str()},
  };
  for (const BuildCase& c : cases) {
    LogCapture log;
    ConfigMap tree;
    bool result = false;
    {
      FunConfigXMLParser parser;
      const std::string doc = c.doc;
      result = parser.Parse(&tree, doc.c_str(), doc.size());
    }
    EXPECT_EQ(result, c.result) << c.doc;
    EXPECT_EQ(Dump(tree), c.tree) << c.doc;
    if (c.log == nullptr) {
      EXPECT_EQ(log.text, "") << c.doc;
    } else if (std::string(c.log) != "any") {
      EXPECT_EQ(log.text, c.log) << c.doc;
    } else {
      EXPECT_NE(log.text, "") << c.doc;
    }
    ExpectOnlySections(tree, c.doc);
  }
}

TEST(FunConfigXMLParser, AddsToAnExistingTree) {
  ConfigMap tree;
  ConfigMap keep;
  keep["x"] = QXObj("1");
  tree["Keep"] = QXObj(keep);
  ConfigMap old;
  old["old"] = QXObj("1");
  tree["S"] = QXObj(old);
  FunConfigXMLParser parser;
  const std::string doc = "<QXFunConfig><S new='2'/></QXFunConfig>";
  ASSERT_TRUE(parser.Parse(&tree, doc.c_str(), doc.size()));
  EXPECT_EQ(Dump(tree), "Keep {\n  x = \"1\"\n}\nS {\n  new = \"2\"\n}\n");
}

TEST(FunConfigXMLParser, SecondParseOnTheSameObjectFails) {
  ConfigMap tree;
  FunConfigXMLParser parser;
  const std::string doc = "<QXFunConfig><S/></QXFunConfig>";
  ASSERT_TRUE(parser.Parse(&tree, doc.c_str(), doc.size()));
  EXPECT_FALSE(parser.Parse(&tree, doc.c_str(), doc.size()));
}

TEST(FunConfigXMLParser, ShippedLogThresholdsWriteNothing) {
  testing::internal::CaptureStderr();
  ConfigMap tree;
  FunConfigXMLParser parser;
  EXPECT_FALSE(parser.Parse(&tree, "<Other/>", 8));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Documents whose start and end tags resolve differently (namespace declarations on the
// element itself) must not make the builder pop or read below the root, nor store text in
// the top-level map.
TEST(FunConfigXMLParser, MismatchedRootNamesKeepTheStackSound) {
  const char* docs[] = {
      "<QXFunConfig><E _Value_='embedded'><qxfunconfig xmlns='u'></qxfunconfig></E></QXFunConfig>",
      "<QXFunConfig><S xmlns='u'><qxfunconfig xmlns=''><T/></qxfunconfig></S></QXFunConfig>",
      "<QXFunConfig><qxfunconfig xmlns='u'><S/></qxfunconfig><V/></QXFunConfig>",
      "<QXFunConfig><E _Value_='embedded'><qxfunconfig/></E></QXFunConfig>",
      "<QXFunConfig><E _Value_='embedded'><qxfunconfig xmlns='u'></qxfunconfig></E><F/>"
      "<qxfunconfig xmlns='u'/></QXFunConfig>",
  };
  for (const char* d : docs) {
    ConfigMap tree;
    FunConfigXMLParser parser;
    const std::string doc = d;
    parser.Parse(&tree, doc.c_str(), doc.size());
    ExpectOnlySections(tree, doc);
  }
}

// Elements nested `depth` deep in all (the root included), innermost one carrying v='1'.
std::string NestedDocument(std::size_t depth) {
  std::string doc = "<QXFunConfig>";
  for (std::size_t i = 1; i < depth; ++i) doc += "<a>";
  doc.insert(doc.size() - 1, " v='1'");
  for (std::size_t i = 1; i < depth; ++i) doc += "</a>";
  return doc + "</QXFunConfig>";
}

TEST(FunConfigXMLParser, NestingIsLimitedAndTheTagThatGoesTooDeepIsReported) {
  constexpr std::size_t kLimit = FunConfigXMLParser::kMaxDepth;
  {
    // At the limit: the whole tree is built, kLimit - 1 maps deep below the top level.
    LogCapture log;
    ConfigMap tree;
    FunConfigXMLParser parser;
    const std::string doc = NestedDocument(kLimit);
    EXPECT_TRUE(parser.Parse(&tree, doc.c_str(), doc.size()));
    EXPECT_EQ(log.text, "");
    std::size_t depth = 0;
    const ConfigMap* level = &tree;
    while (level->count("a")) {
      level = level->at("a").GetMap();
      ++depth;
    }
    EXPECT_EQ(depth, kLimit - 1);
    EXPECT_EQ(level->at("v").ToString(), "1");
  }
  // One level more, and far more (a document of about 1 MiB): a parse error at the start tag
  // of the first element past the limit, whose '<' is at byte 13 + 3 * (kLimit - 1).
  for (const std::size_t depth : {kLimit + 1, std::size_t{150000}}) {
    LogCapture log;
    ConfigMap tree;
    FunConfigXMLParser parser;
    const std::string doc = NestedDocument(depth);
    const int at = static_cast<int>(13 + 3 * (kLimit - 1));
    EXPECT_FALSE(parser.Parse(&tree, doc.c_str(), doc.size())) << depth;
    EXPECT_EQ(log.text, FailureLine(1, at, at)) << depth;
    ExpectOnlySections(tree, "nested " + std::to_string(depth));
  }
}

// The limit is on nesting, not on the number of elements: a shallow feature set of many
// elements (the depth goes down again at every end tag) parses whole.
TEST(FunConfigXMLParser, ShallowDocumentOfManyElementsParses) {
  constexpr std::size_t kSections = 3 * FunConfigXMLParser::kMaxDepth;
  std::string doc = "<QXFunConfig>";
  for (std::size_t i = 1; i <= kSections; ++i) {
    doc += "<PairingWizard" + std::to_string(i) + " Enabled=\"true\"><Item/></PairingWizard" +
           std::to_string(i) + ">";
  }
  doc += "</QXFunConfig>";
  LogCapture log;
  ConfigMap tree;
  FunConfigXMLParser parser;
  EXPECT_TRUE(parser.Parse(&tree, doc.c_str(), doc.size()));
  EXPECT_EQ(log.text, "");
  EXPECT_EQ(tree.size(), kSections);
  EXPECT_EQ(tree.at("PairingWizard" + std::to_string(kSections)).GetMap()->at("Enabled").ToString(), "true");
}

}  // namespace
