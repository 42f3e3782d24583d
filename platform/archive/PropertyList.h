#pragma once
// Property lists through libplist, with the bounds this system needs for untrusted input:
// libplist 2.2 expands every shared binary object into a fresh node (a few hundred bytes
// can ask for billions of nodes) and recurses once per nesting level (deep input overflows
// the stack). Input is checked against the limits below before libplist sees it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <plist/plist.h>

namespace platform::archive {

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
// An owned libplist node tree.
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct PropertyListLimits {
  // Largest file accepted; feature-set archives are a few kilobytes.
  size_t maxBytes = 1024 * 1024;
  // Most nodes the parsed tree may hold once every shared binary object is expanded
  // (libplist spends a few hundred bytes on each).
  uint64_t maxNodes = 1u << 18;
  // Deepest nesting of arrays and dictionaries; keyed archives use about five levels.
  uint32_t maxDepth = 128;
};

// Checks binary (bplist00) or XML input against the limits without building nodes.
// False with a reason when the input is over a limit or its binary structure is broken.
bool CheckPropertyListBounds(std::span<const uint8_t> bytes, const PropertyListLimits& limits,
                             std::string& error);

// Parses a binary or XML property list. Null with a reason on failure.
PlistPtr ParsePropertyList(std::span<const uint8_t> bytes, std::string& error,
                           const PropertyListLimits& limits = {});

// Serialises a node tree as a binary property list (bplist00).
std::vector<uint8_t> ToBinaryPropertyList(plist_t root);

}  // namespace platform::archive
