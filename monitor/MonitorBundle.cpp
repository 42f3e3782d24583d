#include "monitor/MonitorBundle.h"

#include "platform/PathNames.h"

std::optional<std::string> ResourcePath(platform::MainBundle& bundle, const std::string& relativePath) {
  const platform::PathParts parts = platform::splitPath(relativePath);
  // A bare name lies in the resources folder itself.
  const std::string directory = parts.folder == "." ? "" : parts.folder;
  const std::string& fileName = parts.name;
  const size_t dot = fileName.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string name = hasExtension ? fileName.substr(0, dot) : fileName;
  const std::string type = hasExtension ? fileName.substr(dot + 1) : "";
  return bundle.pathForResource(name, type, directory);
}
