#pragma once
// NSDictionary / NSMutableDictionary with string keys. Keys are compared by their bytes; the
// dictionary keeps a reference to each key and value it stores.

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSObject.h"
#include "platform/foundation/NSString.h"

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace foundation {

class NSDictionary : public NSObject {
 public:
  using Entry = std::pair<Ref<NSString>, Ref<NSObject>>;

  NSDictionary() = default;
  // Throws NSInvalidArgumentException for a null key or value. A later entry with an equal
  // key replaces the earlier one.
  NSDictionary(std::initializer_list<Entry> entries);

  std::size_t count() const noexcept { return m_entries.size(); }
  // The keys, in ascending byte order.
  Ref<NSArray> allKeys() const;
  // The values, in the order of their keys.
  Ref<NSArray> allValues() const;
  // The value stored under the key, or null.
  Ref<NSObject> objectForKey(const NSString* key) const;
  Ref<NSObject> objectForKey(std::string_view key) const;

  bool isEqualToDictionary(const NSDictionary* other) const;
  bool isEqual(const NSObject* other) const override;

 protected:
  void Store(const Ref<NSString>& key, const Ref<NSObject>& value);

  // Keyed by the key's bytes; the entry keeps the key object itself for allKeys.
  std::map<std::string, Entry, std::less<>> m_entries;
};

class NSMutableDictionary : public NSDictionary {
 public:
  using NSDictionary::NSDictionary;

  // Stores `object` under `key`, replacing what was there. Throws NSInvalidArgumentException
  // for a null key or object.
  void setObject(const Ref<NSObject>& object, const Ref<NSString>& key);
  // As setObject, except that a null value removes the key.
  void setValue(const Ref<NSObject>& value, const Ref<NSString>& key);
  void removeObjectForKey(const NSString* key);
  void removeAllObjects();
};

}  // namespace foundation
