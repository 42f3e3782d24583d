// The one escaping rule for outside text shown in the log and in the tools' reports.

#include "log/PrintableText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PrintableText, ControlCharactersAreEscapedBytewise) {
  struct Case {
    const char* label;
    std::string message;
    std::string written;
  };
  const Case cases[] = {
      {"C0 and DEL", "a\tb\x7f", "a\\x09b\\x7f"},
      {"C1 CSI as UTF-8", "x\xc2\x9b" "31m", "x\\xc2\\x9b31m"},
      {"C1 NEL and APC as UTF-8", "\xc2\x85\xc2\x9f", "\\xc2\\x85\\xc2\\x9f"},
      {"stray C1 bytes outside UTF-8", "a\x9b" "b\x80", "a\\x9bb\\x80"},
      {"LRM and RLM", "\xe2\x80\x8e" "A" "\xe2\x80\x8f", "\\xe2\\x80\\x8eA\\xe2\\x80\\x8f"},
      {"RLO reorders a label", "TAV\xe2\x80\xaeOLE", "TAV\\xe2\\x80\\xaeOLE"},
      {"LRE and PDF", "\xe2\x80\xaa\xe2\x80\xac", "\\xe2\\x80\\xaa\\xe2\\x80\\xac"},
      {"isolates", "\xe2\x81\xa6" "x" "\xe2\x81\xa9", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},
      // Printable text stays as it is: accented letters, no-break space (U+00A0, just past
      // C1), the neighbours of the bidi ranges, and bytes of broken UTF-8 above 0x9f.
      {"printable", "\xc3\x9c" "BER \xc2\xa0 \xe2\x80\x8d\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xc3\x9c" "BER \xc2\xa0 \xe2\x80\x8d\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"broken UTF-8 above 0x9f", "a\xc3" "b\xff", "a\xc3" "b\xff"},
      {"truncated sequence", "\xe2\x80", "\xe2\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(talk_base::PrintableText(c.message), c.written) << c.label;
}

// Text shown between quotes (featureset profiles) also escapes the quote and the backslash.
TEST(PrintableText, QuotedFormEscapesQuotesAndBackslashes) {
  EXPECT_EQ(talk_base::PrintableText("say \"hi\"\t\\"), "say \"hi\"\\x09\\");
  EXPECT_EQ(talk_base::PrintableText("say \"hi\"\t\\", true), "say \\\"hi\\\"\\x09\\\\");
  EXPECT_EQ(talk_base::PrintableText(std::string("nul\0byte", 8)), "nul\\x00byte");
}

// For D-Bus: the same escapes, and nothing but valid UTF-8 comes out.
TEST(PrintableText, ValidUtf8FormEscapesEveryByteOutsideUtf8) {
  struct Case {
    const char* label;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"broken UTF-8 above 0x9f", "a\xc3" "b\xff\xfe", "a\\xc3b\\xff\\xfe"},
      {"stray C1 byte and control", "a\x9b\x01", "a\\x9b\\x01"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"noncharacters", "\xef\xb7\x90\xef\xbf\xbe\xf4\x8f\xbf\xbf", "\\xef\\xb7\\x90\\xef\\xbf\\xbe\\xf4\\x8f\\xbf\\xbf"},
      {"bidi control", "\xe2\x80\xae", "\\xe2\\x80\\xae"},
      {"printable stays", "\xc3\x9c" "BER <a> \xf0\x9f\x98\x80 \xef\xbf\xbd", "\xc3\x9c" "BER <a> \xf0\x9f\x98\x80 \xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(talk_base::ValidUtf8Text(c.text), c.written) << c.label;
}

}  // namespace
