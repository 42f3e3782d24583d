// The nesting guard in front of libplist's XML reader: it must count what libplist will nest,
// whatever the tags' attributes hold, because libplist recurses once per level.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <random>
#include <span>
#include <string>

#include "platform/archive/PropertyList.h"
#include "tests/support/SmallStack.h"

namespace {

using platform::archive::CheckPropertyListBounds;
using platform::archive::ParsePropertyList;
using platform::archive::PropertyListLimits;

std::span<const uint8_t> Bytes(const std::string& text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string Repeated(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// How deep libplist's tree of `node` is in arrays and dictionaries that hold something (an
// empty one, `<array/>`, is a leaf that the guard rightly does not count as a level).
uint32_t TreeDepth(plist_t node) {
  uint32_t deepest = 0;
  const plist_type type = plist_get_node_type(node);
  if (type == PLIST_ARRAY) {
    for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
      deepest = std::max(deepest, TreeDepth(plist_array_get_item(node, i)));
    }
    return plist_array_get_size(node) > 0 ? deepest + 1 : 0;
  }
  if (type == PLIST_DICT) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(node, it, &key, &value);
      free(key);
      if (!value) break;
      deepest = std::max(deepest, TreeDepth(value));
    }
    free(it);
    return plist_dict_get_size(node) > 0 ? deepest + 1 : 0;
  }
  return 0;
}

// 80,000 start tags whose quoted attribute holds "/>" (libplist reads them as open arrays),
// about 1 MB: on a small stack libplist would overflow it long before the end.
TEST(PropertyListDepth, QuotedAttributesDoNotHideNesting) {
  test_stack::OnSmallStack([] {
    const std::string stepped = "<plist version=\"1.0\">" + Repeated("<array \"/>\">", 80000) + "</plist>";
    std::string error;
    PropertyListLimits limits;
    limits.maxBytes = 2 * 1024 * 1024;
    EXPECT_EQ(ParsePropertyList(Bytes(stepped), error, limits), nullptr);
    EXPECT_EQ(error, "property list nested too deeply");
    // Nor do end tags inside quoted values of other tags, nor a declaration's quoted text.
    const std::string hidden = "<plist>" + Repeated("<array><key a=\"</array>\">k</key>", 80000) + "</plist>";
    limits.maxBytes = 4 * 1024 * 1024;
    error.clear();
    EXPECT_EQ(ParsePropertyList(Bytes(hidden), error, limits), nullptr);
    EXPECT_EQ(error, "property list nested too deeply");
    const std::string declared = "<!DOCTYPE plist [ <!ENTITY x \"" + Repeated("</array>", 200) + "\"> ]><plist>" +
                                 Repeated("<array>", 200) + "</plist>";
    error.clear();
    EXPECT_FALSE(CheckPropertyListBounds(Bytes(declared), limits, error));
  });
}

// What the guard lets through is never deeper than its limit once libplist has read it:
// random tag soup of the constructs whose reading could differ (quotes in tags, end tags
// in quotes, self-closing forms, comments, declarations), each document checked with the
// limit one below the depth libplist builds.
TEST(PropertyListDepth, NeverUnderCountsWhatLibplistNests) {
  const std::string pieces[] = {
      "<array>", "</array>", "<dict><key>k</key>", "</dict>", "<array/>", "<array />",
      "<array \"/>\">", "<array a=\"/>\">", "<array a=\"x\"/>", "<string a=\"</array>\">s</string>",
      "<key a=\"</dict>\">k</key>", "</array x=\">\">", "<string>t</string>", "<!-- </array> -->",
      "<!-- <array> -->", "<?pi </array> ?>", "\"", "'", ">", "/>", "<array '/>'>", "<integer>1</integer>",
  };
  std::mt19937 random(20261217);
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string body;
    const int length = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) body += pieces[random() % std::size(pieces)];
    const std::string document = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>" + body + "</array></plist>";
    plist_t root = nullptr;
    plist_from_xml(document.data(), static_cast<uint32_t>(document.size()), &root);
    if (!root) continue;
    const uint32_t depth = TreeDepth(root);
    plist_free(root);
    if (depth == 0) continue;
    ++parsed;
    PropertyListLimits limits;
    limits.maxDepth = depth - 1;
    std::string error;
    EXPECT_FALSE(CheckPropertyListBounds(Bytes(document), limits, error)) << document << " (depth " << depth << ")";
  }
  EXPECT_GT(parsed, 1000);  // enough documents libplist accepts to mean something
}

}  // namespace
