#pragma once
// A file URL of a folder (a volume's mount point): the plain path for file operations and
// the URL text for log lines, as Cocoa renders a directory URL ("file:///Volumes/NAME/").

#include <string>

class FileURL {
 public:
  FileURL() = default;
  explicit FileURL(std::string path) : m_sPath(std::move(path)) {}

  // The file-system path, without scheme and without a trailing "/".
  const std::string& path() const { return m_sPath; }
  // "file://" + the percent-encoded path + "/".
  std::string absoluteString() const;

 private:
  std::string m_sPath;
};
