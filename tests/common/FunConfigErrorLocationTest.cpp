// The failure line of the tree builder for both ways expat answers an error's location: with
// a current event, and without one (older expat builds give -1 as the byte index). The
// context is set directly, so the rows hold whatever expat is linked.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "tests/common/ConfigTestSupport.h"
#include "common/FunConfigXMLParser.h"

namespace {

using config_test::LogCapture;

struct ErrorLocationCase {
  const char* name;
  std::int64_t line, column, byte_index;
  const char* log;
};

void PrintTo(const ErrorLocationCase& c, std::ostream* os) {
  *os << c.name << " (" << c.line << ":" << c.column << ":" << c.byte_index << ")";
}

class FunConfigErrorLocation : public testing::TestWithParam<ErrorLocationCase> {};

TEST_P(FunConfigErrorLocation, LogsTheLocationAsANumberTheContextHolds) {
  const ErrorLocationCase& c = GetParam();
  buzz::XmlParser::ParseContext context;
  context.SetLocation(c.line, c.column, c.byte_index);
  FunConfigXMLParser::ParseHandler handler;
  LogCapture log;
  handler.OnError(&context, XML_ERROR_NO_ELEMENTS);
  EXPECT_EQ(log.text, std::string("Error(FunConfigXMLParser:170): Config xml parser parsing failed. ") + c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Expat, FunConfigErrorLocation,
    testing::Values(
        ErrorLocationCase{"NoCurrentEvent", 1, 0, -1, "error line:1, colume:0, byte:0\n"},
        ErrorLocationCase{"AtAnEvent", 1, 22, 22, "error line:1, colume:22, byte:22\n"}),
    [](const testing::TestParamInfo<ErrorLocationCase>& info) { return std::string(info.param.name); });

// An empty document: older expat builds have no current event there, newer ones locate the
// error at the start. Both give the same line.
TEST(FunConfigErrorLocation, EmptyDocumentGivesTheSameLineWithAnyExpat) {
  LogCapture log;
  FunConfigXMLParser::ConfigMap tree;
  FunConfigXMLParser parser;
  EXPECT_FALSE(parser.Parse(&tree, "", 0));
  EXPECT_EQ(log.text, "Error(FunConfigXMLParser:170): Config xml parser parsing failed. error line:1, colume:0, byte:0\n");
}

}  // namespace
