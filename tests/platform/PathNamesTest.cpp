#include <gtest/gtest.h>

#include "platform/PathNames.h"

using platform::splitPath;

TEST(PathNames, SplitsIntoFolderAndName) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"/a/b/c", "/a/b", "c"},   {"a/b", "a", "b"},       {"/c", "/", "c"},
      {"c", ".", "c"},           {"a/b/", "a", "b"},      {"/a//b", "/a", "b"},
      {"//b", "/", "b"},         {"/", "/", ""},          {".hidden", ".", ".hidden"},
      {"X.app/", ".", "X.app"},  {"", ".", ""},
  };
  for (const Case& c : cases) {
    const auto parts = splitPath(c.path);
    EXPECT_EQ(parts.folder, c.folder) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
  }
}
