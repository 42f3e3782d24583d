// Inputs that the property-list fuzzing turned up (fuzz-regressions/ beside this file), fed
// to the preferences and Info.plist readers. "refused-*" files must be refused quickly, in bounded
// memory, and kept aside unchanged.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"
#include "platform/linux/settings/PropertyLists.h"
#include "platform/linux/settings/UserDefaults.h"

using namespace platform::linux_impl;

namespace {

const std::filesystem::path kRegressions = DM_FUZZ_REGRESSIONS;

void PutBigEndian(std::string& out, uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A binary property list of `levels` one-element arrays, each holding the next.
std::string NestedBinaryArrays(uint32_t levels) {
  std::string body = "bplist00";
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i <= levels; ++i) {
    offsets.push_back(body.size());
    if (i == levels) {
      body += '\x08';  // false
    } else {
      body += '\xA1';
      PutBigEndian(body, i + 1, 4);
    }
  }
  const uint64_t table = body.size();
  for (uint64_t offset : offsets) PutBigEndian(body, offset, 4);
  body.append(6, '\0');
  body += '\x04';  // offset size
  body += '\x04';  // reference size
  PutBigEndian(body, offsets.size(), 8);
  PutBigEndian(body, 0, 8);
  PutBigEndian(body, table, 8);
  return body;
}

std::string NestedXmlArrays(size_t levels) {
  std::string text = "<plist version=\"1.0\"><dict><key>a</key>";
  for (size_t i = 0; i < levels; ++i) text += "<array>";
  for (size_t i = 0; i < levels; ++i) text += "</array>";
  return text + "</dict></plist>";
}

struct Hostile {
  std::string name;
  std::string bytes;
};

std::vector<Hostile> HostileInputs() {
  std::vector<Hostile> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(kRegressions)) {
    if (!entry.path().filename().string().starts_with("refused-")) continue;
    inputs.push_back({entry.path().filename().string(), readText(entry.path().string())});
  }
  // Too large to keep as files: deep nesting that libplist would follow recursively.
  inputs.push_back({"deep binary nesting", NestedBinaryArrays(20000)});
  inputs.push_back({"deep XML nesting", NestedXmlArrays(50000)});
  return inputs;
}

TEST(UserDefaultsHostileFile, RefusedAndMovedAsideUnchanged) {
  const std::vector<Hostile> inputs = HostileInputs();
  ASSERT_GE(inputs.size(), 3u) << "no inputs in " << kRegressions;
  for (const Hostile& input : inputs) {
    SCOPED_TRACE(input.name);
    TempDir dir;
    RecordingLog log;
    const std::string file = dir / "com.example.monitor.plist";
    writeText(file, input.bytes);
    EXPECT_FALSE(readDictionaryFile(file));

    LinuxUserDefaults defaults(file, log);
    EXPECT_FALSE(defaults.boolForKey("logToStdErr"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("moved aside"), std::string::npos) << log.lines[0];
    EXPECT_EQ(readText(file + ".corrupt"), input.bytes);
  }
}

// libplist keeps a raw NUL byte inside a string and aborts the process when that string is
// copied out; such a text reads as absent, the rest of the file as usual.
TEST(UserDefaultsHostileFile, StringWithNulByteReadsAbsent) {
  TempDir dir;
  RecordingLog log;
  const std::string file = dir / "com.example.monitor.plist";
  const std::string bytes = readText((kRegressions / "nul-in-string.plist").string());
  ASSERT_NE(bytes.find('\0'), std::string::npos);
  writeText(file, bytes);

  EXPECT_EQ(stringInDictionaryFile(file, "ActivationDrive"), std::nullopt);
  LinuxUserDefaults defaults(file, log);
  EXPECT_EQ(defaults.objectForKey("ActivationDrive"), std::nullopt);
  EXPECT_TRUE(defaults.boolForKey("MonitorActivation"));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(readText(file), bytes);
}

}  // namespace
