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

// The library's version as a number (2.6.0 -> 20600), from its pkg-config file: the header
// carries none. The build sets it; 2.2, the oldest release supported, when it does not.
#ifndef DM_LIBPLIST_VERSION
#define DM_LIBPLIST_VERSION 20200
#endif

namespace platform::archive {

// libplist 2.3 gave plist_from_memory a fourth argument (the format it found) and replaced
// the free function of each output format with one for all; 2.2 has only the older forms.
inline void PlistFromMemory(const char* data, uint32_t length, plist_t* root) {
#if DM_LIBPLIST_VERSION >= 20300
  plist_from_memory(data, length, root, nullptr);
#else
  plist_from_memory(data, length, root);
#endif
}
inline void FreePlistXml(char* xml) {
#if DM_LIBPLIST_VERSION >= 20300
  plist_mem_free(xml);
#else
  plist_to_xml_free(xml);
#endif
}
inline void FreePlistBinary(char* data) {
#if DM_LIBPLIST_VERSION >= 20300
  plist_mem_free(data);
#else
  plist_to_bin_free(data);
#endif
}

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
