/*
 * Feeds FunConfigReader either documents, through setXMLContent and then ParseConfig, or
 * hand-built trees, through setM_pConfig, and checks what its queries return. Fixture tests begin
 * with one parsed section, while the plain tests start from a fresh reader. The tree seen through
 * m_pConfig maps section names to map values and is kept from one parse to the next, so results
 * depend on the order of calls. An absent result is std::nullopt, which the tests keep apart from
 * an empty string.
 */
#include "common/FunConfigReader.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/common/ConfigTestSupport.h"

namespace {

using config_test::ConfigMap;
using config_test::Dump;
using Dict = std::map<std::string, std::string>;

// The values cover the edges of the reads: upper-case TRUE, a number followed by letters, a word
// that is neither true nor a number, an empty attribute, and a child element that shares the
// section's key space with the attributes.
constexpr char kProfileDoc[] =
    "<QXFunConfig><PairingWizard1 Enabled='TRUE' Count='12abc' Flag='yes' Label=''>"
    "<Child a='1'/></PairingWizard1></QXFunConfig>";

class FunConfigReaderExample : public testing::Test {
 protected:
  void SetUp() override {
    reader.setXMLContent(std::string(kProfileDoc));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the queries run only on a
    // fully parsed document.
    ASSERT_TRUE(reader.ParseConfig());
  }
  FunConfigReader reader;
};

TEST_F(FunConfigReaderExample, SectionsAndAttributesExist) {
  EXPECT_TRUE(reader.isSectionExist("PairingWizard1"));
  // Section names match by exact case; only the spelling used in the document is found.
  EXPECT_FALSE(reader.isSectionExist("pairingwizard1"));
  // Children and attributes are stored in the same section map, so an attribute query finds a
  // child element too.
  EXPECT_TRUE(reader.isAttributeExist("Child", "PairingWizard1"));
  EXPECT_TRUE(reader.isAttributeExist("Label", "PairingWizard1"));
  EXPECT_FALSE(reader.isAttributeExist("Missing", "PairingWizard1"));
  EXPECT_FALSE(reader.isAttributeExist("Enabled", "Other"));
}

TEST_F(FunConfigReaderExample, IntegerAndBooleanReads) {
  EXPECT_TRUE(reader.boolValueForAttribute("Enabled", "PairingWizard1", false));
  // The attribute exists, so the default of true plays no part: "yes" is neither a spelling of
  // true nor a non-zero number and reads as false.
  EXPECT_FALSE(reader.boolValueForAttribute("Flag", "PairingWizard1", true));
  EXPECT_FALSE(reader.boolValueForAttribute("Missing", "PairingWizard1", false));
  EXPECT_TRUE(reader.boolValueForAttribute("Missing", "PairingWizard1", true));
  EXPECT_TRUE(reader.boolValueForAttribute("Enabled", "Other", true));
  // The leading digits of "12abc" give 12. The default is returned only when the attribute or its
  // section is missing, as the next two lines show.
  EXPECT_EQ(reader.IntValueForAttribute("Count", "PairingWizard1", -1), 12);
  EXPECT_EQ(reader.IntValueForAttribute("Missing", "PairingWizard1", -1), -1);
  EXPECT_EQ(reader.IntValueForAttribute("Count", "Other", 7), 7);
  // A child element cannot be read as a number: the exception reaches the caller.
  EXPECT_THROW(reader.IntValueForAttribute("Child", "PairingWizard1", 0), NumBaseException);
  EXPECT_THROW(reader.boolValueForAttribute("Child", "PairingWizard1", false), NumBaseException);
}

TEST_F(FunConfigReaderExample, TextReads) {
  EXPECT_EQ(reader.stringForAttribute("Enabled", "PairingWizard1", std::nullopt), "TRUE");
  // A child element is a map value, whose text form is the empty string. It exists, so "d" is not
  // used, just as for the empty Label below.
  EXPECT_EQ(reader.stringForAttribute("Child", "PairingWizard1", "d"), "");
  EXPECT_EQ(reader.stringForAttribute("Label", "PairingWizard1", "d"), "");
  EXPECT_EQ(reader.stringForAttribute("Missing", "PairingWizard1", "d"), "d");
  EXPECT_EQ(reader.stringForAttribute("Missing", "PairingWizard1", std::nullopt), std::nullopt);
  EXPECT_EQ(reader.stringForAttribute("Enabled", "Other", std::nullopt), std::nullopt);

  EXPECT_EQ(reader.stringForAttributeName("PairingWizard1", "TRUE"), "Enabled");
  // The lookup by value walks the keys in sorted order and returns the first match. The map value
  // of Child reads as "", the same as Label's text, so Child wins.
  EXPECT_EQ(reader.stringForAttributeName("PairingWizard1", ""), "Child");  // before Label
  // A section without a matching value gives an empty string, while a missing section gives
  // std::nullopt.
  EXPECT_EQ(reader.stringForAttributeName("PairingWizard1", "nothing"), "");
  EXPECT_EQ(reader.stringForAttributeName("Other", "TRUE"), std::nullopt);

  EXPECT_EQ(reader.stringForSection("PairingWizard1"),
            (Dict{{"Child", ""}, {"Count", "12abc"}, {"Enabled", "TRUE"}, {"Flag", "yes"},
                  {"Label", ""}}));
  EXPECT_EQ(reader.stringForSection("Other"), std::nullopt);
}

TEST_F(FunConfigReaderExample, LookupsOfMissingSectionsLeaveEmptyEntriesThatReadAbsent) {
  // Called for the side effect: looking up a section that is not there inserts an empty value
  // under its name. Existence checks must therefore go by the kind of the entry and not by the
  // presence of the key.
  reader.isAttributeExist("x", "Other");
  reader.stringForAttribute("x", "Other", "d");
  EXPECT_FALSE(reader.isSectionExist("Other"));
  EXPECT_EQ(reader.stringForSection("Other"), std::nullopt);
  // The entry is there, empty; the queries never change the sections themselves.
  const ConfigMap& tree = *reader.m_pConfig();
  ASSERT_EQ(tree.count("Other"), 1u);
  EXPECT_EQ(tree.at("Other").GetType(), QXObj::TYPE_NIL);
  EXPECT_EQ(tree.at("PairingWizard1").GetMap()->count("Missing"), 0u);
  // A later parse that brings the section overwrites the empty entry.
  reader.setXMLContent(std::string("<QXFunConfig><Other k='v'/></QXFunConfig>"));
  ASSERT_TRUE(reader.ParseConfig());
  EXPECT_EQ(reader.stringForAttribute("k", "Other", std::nullopt), "v");
  EXPECT_TRUE(reader.isSectionExist("PairingWizard1"));  // a second parse adds
}

TEST(FunConfigReader, StartsEmptyWithFlagsOff) {
  FunConfigReader reader;
  EXPECT_EQ(reader.XMLContent(), std::nullopt);
  // The reader owns a tree from construction on, so the pointer is usable before the first parse.
  ASSERT_NE(reader.m_pConfig(), nullptr);
  EXPECT_TRUE(reader.m_pConfig()->empty());
  const bool flags[] = {reader.bResolution(),   reader.bWebPage(),       reader.bDefaultWebPage(),
                        reader.bAdvance(),      reader.bExtendMode(),    reader.bZoomIn(),
                        reader.bStreamModeSwitch(), reader.bAspectRatio(), reader.bDisplayFPS(),
                        reader.bAutoAdj(),      reader.bUSBBackChannel(), reader.bRemoteCursor()};
  for (bool flag : flags) EXPECT_FALSE(flag);
  EXPECT_EQ(reader.Version(), std::nullopt);
}

TEST(FunConfigReader, ContentAbsentIsNotEmpty) {
  FunConfigReader reader;
  EXPECT_FALSE(reader.ParseConfig());  // no content
  reader.setXMLContent(std::string());
  EXPECT_EQ(reader.XMLContent(), std::string());
  EXPECT_FALSE(reader.ParseConfig());  // empty content: no document element
  reader.setXMLContent(std::nullopt);
  EXPECT_EQ(reader.XMLContent(), std::nullopt);
}

TEST(FunConfigReader, ContentEndsAtTheFirstNul) {
  FunConfigReader reader;
  // The explicit length keeps the bytes after the NUL in the std::string: 37 of document, 1 NUL
  // and 5 of junk make 43. Without it the string would end at the NUL before the reader saw it.
  reader.setXMLContent(std::string("<QXFunConfig><S a='1'/></QXFunConfig>\0<junk", 43));
  EXPECT_TRUE(reader.ParseConfig());
  EXPECT_EQ(Dump(*reader.m_pConfig()), "S {\n  a = \"1\"\n}\n");
}

TEST(FunConfigReader, FailedParseKeepsThePartialTree) {
  FunConfigReader reader;
  // B is still open when the root's end tag arrives, so the parse fails there. A was already
  // closed and stays in the tree; B and its child C do not appear.
  reader.setXMLContent(std::string("<QXFunConfig><A x='1'/><B><C/></QXFunConfig>"));
  EXPECT_FALSE(reader.ParseConfig());
  EXPECT_EQ(Dump(*reader.m_pConfig()), "A {\n  x = \"1\"\n}\n");
}

TEST(FunConfigReader, ReplacedTreeIsOwnedAndNullGivesAnEmptyTree) {
  FunConfigReader reader;
  auto tree = std::make_unique<ConfigMap>();
  ConfigMap section;
  section["k"] = QXObj("v");
  (*tree)["S"] = QXObj(section);
  reader.setM_pConfig(std::move(tree));
  EXPECT_EQ(reader.stringForAttribute("k", "S", std::nullopt), "v");
  // Passing null swaps in a new empty tree, so m_pConfig stays non-null and section S is gone with
  // the old tree.
  reader.setM_pConfig(nullptr);
  ASSERT_NE(reader.m_pConfig(), nullptr);
  EXPECT_FALSE(reader.isSectionExist("S"));
}

TEST(FunConfigReader, InvalidUtf8ResultsAreAbsent) {
  FunConfigReader reader;
  auto tree = std::make_unique<ConfigMap>();
  ConfigMap section;
  // The byte C3 opens a two-byte UTF-8 sequence, and "(" cannot continue it. The byte FF used in
  // the key below never occurs in valid UTF-8.
  section["bad"] = QXObj("\xC3(");
  section["good"] = QXObj("ok");
  section["\xFFkey"] = QXObj("v");
  (*tree)["S"] = QXObj(section);
  reader.setM_pConfig(std::move(tree));
  // The entry is present, so the default does not apply; text that is not valid UTF-8 comes back
  // as absent instead of "d".
  EXPECT_EQ(reader.stringForAttribute("bad", "S", "d"), std::nullopt);
  EXPECT_EQ(reader.stringForAttribute("good", "S", "d"), "ok");
  // The value "v" is found, but the answer would be its key, which is not valid UTF-8.
  EXPECT_EQ(reader.stringForAttributeName("S", "v"), std::nullopt);
  // One bad key or value drops only its own entry, so the good pair is still returned.
  EXPECT_EQ(reader.stringForSection("S"), (Dict{{"good", "ok"}}));
}

TEST(FunConfigReader, NonMapSectionThrows) {
  FunConfigReader reader;
  auto tree = std::make_unique<ConfigMap>();
  (*tree)["S"] = QXObj("text");
  reader.setM_pConfig(std::move(tree));
  // Only an empty entry counts as a missing section. A text value under the name is read as a map,
  // which throws, and the exception reaches the caller.
  EXPECT_THROW(reader.isSectionExist("S"), NumBaseException);
  EXPECT_THROW(reader.stringForSection("S"), NumBaseException);
}

}  // namespace
