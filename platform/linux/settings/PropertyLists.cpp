#include "platform/linux/settings/PropertyLists.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/archive/PropertyList.h"
#include "platform/linux/base/WholeFile.h"

namespace platform::linux_impl {
PlistPtr parsePropertyList(const std::string& bytes) {
  // Through the bounded parser: a few hundred bytes of shared binary objects would
  // otherwise expand into gigabytes of nodes, and deep nesting overflows libplist's stack.
  std::string error;
  archive::PlistPtr root = archive::ParsePropertyList(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), error);
  return PlistPtr(root.release());
}

PlistPtr readDictionaryFile(const std::string& path) {
  std::string error;
  auto bytes = readWholeFile(path, error);
  if (!bytes) return nullptr;
  PlistPtr root = parsePropertyList(*bytes);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return nullptr;
  return root;
}

std::optional<PropertyValue> toPropertyValue(plist_t node) {
  // Each case builds the optional in place (GCC's uninitialised-use warning misfires on
  // converting a temporary variant under the sanitizers).
  if (!node) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return std::optional<PropertyValue>(std::in_place, std::in_place_type<bool>, b != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // libplist stores every integer as 64 bits; negative numbers come back two's
      // complement.
      return std::optional<PropertyValue>(std::in_place, std::in_place_type<int64_t>, static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return std::optional<PropertyValue>(std::in_place, std::in_place_type<double>, d);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      // libplist keeps a NUL byte read from the file inside the string (and aborts when such
      // a string is copied out); no text of ours can hold one.
      if (s == nullptr || std::memchr(s, '\0', length) != nullptr) return std::nullopt;
      return std::optional<PropertyValue>(std::in_place, std::in_place_type<std::string>, s, length);
    }
    default:
      return std::nullopt;
  }
}

plist_t newPlistNode(const PropertyValue& value) {
  return std::visit(
      [](const auto& v) -> plist_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) return plist_new_bool(v ? 1 : 0);
        else if constexpr (std::is_same_v<T, int64_t>) return plist_new_uint(static_cast<uint64_t>(v));
        else if constexpr (std::is_same_v<T, double>) return plist_new_real(v);
        else return plist_new_string(v.c_str());
      },
      value);
}

std::string toXml(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  std::string text = xml ? std::string(xml, length) : std::string();
  platform::archive::FreePlistXml(xml);
  return text;
}

std::optional<std::string> stringInDictionaryFile(const std::string& path, const std::string& key) {
  PlistPtr root = readDictionaryFile(path);
  if (!root) return std::nullopt;
  return stringInDictionary(root.get(), key);
}

std::optional<std::string> stringInDictionary(const void* dictionary, const std::string& key) {
  plist_t item = plist_dict_get_item(const_cast<void*>(dictionary), key.c_str());
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  auto value = toPropertyValue(item);
  if (!value) return std::nullopt;
  return std::get<std::string>(*value);
}

bool LinuxPropertyListWriter::writeToFile(const PropertyDictionary& dict, const std::string& path) {
  PlistPtr root(plist_new_dict());
  for (const auto& [key, value] : dict) plist_dict_set_item(root.get(), key.c_str(), newPlistNode(value));
  std::string error;
  return writeFileAtomically(path, toXml(root.get()), error);
}

}  // namespace platform::linux_impl
