#pragma once
// Property-list files through libplist: reading, atomic writing, and the conversion
// between plist nodes and the monitor's property values.

#include <plist/plist.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/files/AtomicFile.h"

namespace platform::linux_impl {

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// An XML or binary property list parsed from bytes; null when the bytes are not one.
PlistPtr parsePropertyList(const std::string& bytes);

// The root dictionary of the property-list file at `path`; null when the file is missing,
// unreadable, or not a property list with a dictionary at its root.
PlistPtr readDictionaryFile(const std::string& path);

std::optional<PropertyValue> toPropertyValue(plist_t node);
plist_t newPlistNode(const PropertyValue& value);
std::string toXml(plist_t node);

// A string value of the dictionary file at `path`, or of a parsed dictionary.
std::optional<std::string> stringInDictionaryFile(const std::string& path, const std::string& key);
std::optional<std::string> stringInDictionary(const void* dictionary, const std::string& key);

class LinuxPropertyListWriter : public PropertyListWriter {
 public:
  bool writeToFile(const PropertyDictionary& dict, const std::string& path) override;
};

}  // namespace platform::linux_impl
