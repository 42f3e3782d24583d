/*
 * Implements a dictionary as a map from a copy of the key's bytes to the key object and its value.
 * Insertions go through one function that refuses null keys and values, so a null lookup result
 * means that the key is absent. Removals take entries out of the map before releasing them,
 * because a destructor may look at the dictionary.
 */
#include "platform/foundation/NSDictionary.h"

namespace foundation {

namespace {

void CheckKey(const NSString* key) {
  if (!key) throw NSException(NSInvalidArgumentException, "dictionary key is nil");
}

}  // namespace

NSDictionary::NSDictionary(std::initializer_list<Entry> entries) {
  // Entries are stored in list order, which is why the last of several equal keys supplies the
  // value.
  for (const auto& [key, value] : entries) Store(key, value);
}

void NSDictionary::Store(const Ref<NSString>& key, const Ref<NSObject>& value) {
  CheckKey(key.get());
  if (!value) throw NSException(NSInvalidArgumentException, "attempt to insert nil object into a dictionary");
  // For an equal key this inserts nothing: the first key object stays and only its value is
  // replaced below.
  auto [it, inserted] = m_entries.try_emplace(std::string(key->bytes()), key, value);
  if (!inserted) {
    // Release the old value only after the entry holds the new one.
    Ref<NSObject> old = std::exchange(it->second.second, value);
  }
}

Ref<NSArray> NSDictionary::allKeys() const {
  std::vector<Ref<NSObject>> keys;
  keys.reserve(m_entries.size());
  for (const auto& [bytes, entry] : m_entries) keys.emplace_back(entry.first);
  // The array is a snapshot with its own references, so changing the dictionary while enumerating
  // it is allowed.
  return make<NSArray>(std::move(keys));
}

Ref<NSArray> NSDictionary::allValues() const {
  std::vector<Ref<NSObject>> values;
  values.reserve(m_entries.size());
  for (const auto& [bytes, entry] : m_entries) values.push_back(entry.second);
  return make<NSArray>(std::move(values));
}

Ref<NSObject> NSDictionary::objectForKey(const NSString* key) const {
  if (!key) return nullptr;
  return objectForKey(key->bytes());
}

Ref<NSObject> NSDictionary::objectForKey(std::string_view key) const {
  auto it = m_entries.find(key);
  return it == m_entries.end() ? nullptr : it->second.second;
}

bool NSDictionary::isEqualToDictionary(const NSDictionary* other) const {
  // With equal counts, finding each of this dictionary's keys in the other proves that neither has
  // extra keys.
  if (!other || other->m_entries.size() != m_entries.size()) return false;
  for (const auto& [bytes, entry] : m_entries) {
    Ref<NSObject> theirs = other->objectForKey(std::string_view(bytes));
    if (!theirs || !entry.second->isEqual(theirs.get())) return false;
  }
  return true;
}

bool NSDictionary::isEqual(const NSObject* other) const {
  const auto* dictionary = dynamic_cast<const NSDictionary*>(other);
  return dictionary && isEqualToDictionary(dictionary);
}

void NSMutableDictionary::setObject(const Ref<NSObject>& object, const Ref<NSString>& key) { Store(key, object); }

void NSMutableDictionary::setValue(const Ref<NSObject>& value, const Ref<NSString>& key) {
  if (value) {
    Store(key, value);
  } else {
    // A null key throws here, although removeObjectForKey would ignore it.
    CheckKey(key.get());
    removeObjectForKey(key.get());
  }
}

void NSMutableDictionary::removeObjectForKey(const NSString* key) {
  if (!key) return;
  auto it = m_entries.find(key->bytes());
  if (it == m_entries.end()) return;
  // The moved entry also keeps the stored key object alive, which matters when the caller passed
  // that very object as `key`.
  Entry removed = std::move(it->second);  // released after the map is consistent
  m_entries.erase(it);
}

void NSMutableDictionary::removeAllObjects() {
  decltype(m_entries) removed;
  // The map is already empty when the old entries are released on return.
  removed.swap(m_entries);
}

}  // namespace foundation
