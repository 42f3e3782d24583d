#pragma once
// Helpers shared by the archive tests: keyed archives written as XML text (the form the
// platform writes, with {CF$UID: n} references), their binary form, and fixture paths.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace archive_test {

inline std::string Uid(uint64_t n) {
  return "<dict><key>CF$UID</key><integer>" + std::to_string(n) + "</integer></dict>";
}

inline std::string ClassDict(const std::vector<std::string>& chain) {
  std::string text = "<dict><key>$classname</key><string>" + chain.front() +
                     "</string><key>$classes</key><array>";
  for (const auto& name : chain) text += "<string>" + name + "</string>";
  return text + "</array></dict>";
}

// A keyed archive in XML whose $objects are "$null" followed by `objects`.
inline std::string XmlArchive(const std::string& objects, const std::string& root = Uid(1)) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>"
         "<key>$version</key><integer>100000</integer>"
         "<key>$archiver</key><string>NSKeyedArchiver</string>"
         "<key>$top</key><dict><key>root</key>" + root + "</dict>"
         "<key>$objects</key><array><string>$null</string>" + objects + "</array>"
         "</dict></plist>";
}

std::string Base64(const std::vector<uint8_t>& bytes);

// The same property list in binary form, with every {CF$UID: n} turned into a UID, as the
// platform's binary writer stores references.
std::vector<uint8_t> XmlToBinary(const std::string& xml);

std::vector<uint8_t> Bytes(const std::string& text);

// The shared folder of real archives written by the platform's keyed archiver.
std::filesystem::path FixtureDir();

}  // namespace archive_test
