/*
 * Turns XML test archives into binary property lists, and bytes into the forms the tests need. XML
 * is parsed to a tree, its reference dictionaries are replaced by real UID nodes in place, and the
 * tree is then serialised and freed.
 */
#include "tests/support/ArchiveTestSupport.h"

#include <openssl/evp.h>
#include <plist/plist.h>

#include <optional>
#include <stdexcept>

#include "platform/archive/PropertyList.h"

namespace archive_test {
namespace {

std::optional<uint64_t> CfUid(plist_t node) {
  // Exactly one entry is required, so a dictionary that merely includes CF$UID among other keys
  // stays a dictionary.
  if (plist_get_node_type(node) != PLIST_DICT || plist_dict_get_size(node) != 1) return std::nullopt;
  plist_t number = plist_dict_get_item(node, "CF$UID");
  if (number == nullptr || plist_get_node_type(number) != PLIST_UINT) return std::nullopt;
  uint64_t value = 0;
  plist_get_uint_val(number, &value);
  return value;
}

// Replaces children through their parent, so the node passed in is never itself replaced. It
// recurses once per nesting level.
void ReplaceUids(plist_t node) {
  if (plist_get_node_type(node) == PLIST_ARRAY) {
    for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
      plist_t item = plist_array_get_item(node, i);
      if (auto uid = CfUid(item)) {
        // Setting the item frees the old one, so `item` must not be used afterwards.
        plist_array_set_item(node, plist_new_uid(*uid), i);
      } else {
        ReplaceUids(item);
      }
    }
  } else if (plist_get_node_type(node) == PLIST_DICT) {
    // Names are collected first so that no entry is replaced while the iterator is walking the
    // dictionary.
    std::vector<std::string> keys;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    char* key = nullptr;
    plist_t value = nullptr;
    for (plist_dict_next_item(node, iter, &key, &value); value != nullptr;
         plist_dict_next_item(node, iter, &key, &value)) {
      keys.emplace_back(key);
      free(key);
      key = nullptr;
    }
    free(iter);
    for (const auto& name : keys) {
      plist_t item = plist_dict_get_item(node, name.c_str());
      if (auto uid = CfUid(item)) {
        plist_dict_set_item(node, name.c_str(), plist_new_uid(*uid));
      } else {
        ReplaceUids(item);
      }
    }
  }
}

}  // namespace

std::string Base64(const std::vector<uint8_t>& bytes) {
  // One byte is added for the NUL that EVP_EncodeBlock writes. A single input byte needs 4 * 1 + 1
  // = 5; the returned length, 4, then trims the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

std::vector<uint8_t> XmlToBinary(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  if (root == nullptr) throw std::runtime_error("test archive is not a property list");
  ReplaceUids(root);
  auto bytes = platform::archive::ToBinaryPropertyList(root);
  plist_free(root);
  return bytes;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::filesystem::path FixtureDir() { return DM_KEYED_ARCHIVE_FIXTURES; }

}  // namespace archive_test
