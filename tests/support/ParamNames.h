#pragma once
// Names for the rows of parameterised tests, so that a failing row names itself in ctest's
// output ("Table/ObjectToValue.FollowsTheTable/uint") instead of a dump of its bytes.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace test_names {

// `text` as a test name: letters and digits kept, every other run of characters one "_";
// "empty" when nothing is left.
inline std::string Sanitized(const std::string& text) {
  std::string name;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "empty" : name;
}

inline std::string Text(const std::optional<std::string>& text) { return text ? Sanitized(*text) : "none"; }

// For rows that carry their own `label`.
struct ByLabel {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return Sanitized(info.param.label);
  }
};

// For rows that carry their own `name`.
struct ByName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return Sanitized(info.param.name);
  }
};

}  // namespace test_names
