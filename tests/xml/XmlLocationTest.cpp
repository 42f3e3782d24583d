// The location the front end gives its handlers, for both ways expat answers: with a current
// event, and without one (older expat builds return -1 as the byte index of an empty document's
// error). The rows set the context's location directly, so they hold whatever expat is linked.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "xml/XmlParser.h"

namespace {

struct LocationCase {
  const char* name;
  std::int64_t line, column, byte_index;  // as expat reports them
  std::uint64_t want_line, want_column, want_byte_index;
};

void PrintTo(const LocationCase& c, std::ostream* os) {
  *os << c.name << " (" << c.line << ":" << c.column << ":" << c.byte_index << ")";
}

class XmlLocation : public testing::TestWithParam<LocationCase> {};

TEST_P(XmlLocation, IsNeverAWrappedNumber) {
  const LocationCase& c = GetParam();
  buzz::XmlParser::ParseContext context;
  context.SetLocation(c.line, c.column, c.byte_index);
  std::uint64_t line = 99, column = 99, byte_index = 99;
  context.GetLocation(&line, &column, &byte_index);
  EXPECT_EQ(line, c.want_line);
  EXPECT_EQ(column, c.want_column);
  EXPECT_EQ(byte_index, c.want_byte_index);
}

INSTANTIATE_TEST_SUITE_P(
    Expat, XmlLocation,
    testing::Values(LocationCase{"NoCurrentEvent", 1, 0, -1, 1, 0, 0},
                    LocationCase{"AtAnEvent", 2, 7, 35, 2, 7, 35},
                    LocationCase{"FirstByte", 1, 0, 0, 1, 0, 0},
                    LocationCase{"PastFourGigabytes", 1, 5, 0x100000005LL, 1, 5, 0x100000005ULL}),
    [](const testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

// A null pointer leaves that value out.
TEST(XmlLocationParts, NullPointersAreSkipped) {
  buzz::XmlParser::ParseContext context;
  context.SetLocation(3, 4, -1);
  std::uint64_t byte_index = 99;
  context.GetLocation(nullptr, nullptr, &byte_index);
  EXPECT_EQ(byte_index, 0u);
}

}  // namespace
