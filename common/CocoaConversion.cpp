#include "common/CocoaConversion.h"

#include <cstring>
#include <utility>
#include <vector>

using namespace foundation;

namespace {

// The text of a string as the value layer sees it: its UTF-8 form up to the first NUL, or
// the empty text when it has no UTF-8 form.
std::string TextOf(const NSString* string) {
  const char* text = string->cStringUsingEncoding(NSUTF8StringEncoding);
  return text ? std::string(text) : std::string();
}

QXObj NumberToQXObj(const NSNumber* number) {
  const char* type = number->objCType();
  if (std::strcmp(type, "i") == 0) return QXObj(number->intValue());
  if (std::strcmp(type, "I") == 0) return QXObj(number->unsignedIntValue());
  if (std::strcmp(type, "q") == 0) return QXObj(number->longLongValue());
  if (std::strcmp(type, "Q") == 0) return QXObj(number->unsignedLongLongValue());
  if (std::strcmp(type, "f") == 0) return QXObj(number->floatValue());
  if (std::strcmp(type, "d") == 0) return QXObj(number->doubleValue());
  if (number == kCFBooleanFalse || number == kCFBooleanTrue) return QXObj(number->boolValue());
  return QXObj();
}

}  // namespace

QXObj NSObjectToQXObj(const NSObject* object) {
  if (!object || object->isKindOfClass<NSNull>()) return QXObj();
  if (const auto* number = dynamic_cast<const NSNumber*>(object)) return NumberToQXObj(number);
  if (const auto* string = dynamic_cast<const NSString*>(object)) return QXObj(TextOf(string).c_str());
  if (const auto* info = dynamic_cast<const NotificationInfo*>(object)) return QXObj(info->Data());
  return QXObj();
}

namespace {

// The object for a value of any kind but TYPE_MAP.
Ref<NSObject> LeafToNSObject(const QXObj& value) {
  switch (value.GetType()) {
    case QXObj::TYPE_INT: return NSNumber::numberWithInteger(value.GetInt());
    case QXObj::TYPE_UINT: return NSNumber::numberWithUnsignedInteger(value.GetUInt());
    case QXObj::TYPE_INT64: return NSNumber::numberWithLongLong(value.GetInt64());
    case QXObj::TYPE_UINT64: return NSNumber::numberWithUnsignedLongLong(value.GetUInt64());
    case QXObj::TYPE_FLOAT: return NSNumber::numberWithFloat(value.GetFloat());
    case QXObj::TYPE_DOUBLE: return NSNumber::numberWithDouble(value.GetDouble());
    case QXObj::TYPE_STRING: return NSString::stringWithCString(value.GetString(), NSUTF8StringEncoding);
    case QXObj::TYPE_DATA: {
      Ref<NotificationInfo> info = make<NotificationInfo>();
      info->setData(value.GetData());
      return info;
    }
    case QXObj::TYPE_BOOL: return NSNumber::numberWithBool(value.GetBool());
    case QXObj::TYPE_MAP:
    case QXObj::TYPE_NIL:
    case QXObj::TYPE_WSTRING:
      break;
  }
  return NSNull::null();
}

// Fills `dictionary` from `map`, and the dictionaries made for nested maps from those, with
// a loop rather than recursion: a tree may be nested far deeper than the stack could follow.
void FillDictionaryTree(const Map<std::string, QXObj>& map, NSMutableDictionary* dictionary) {
  struct Pending {
    const Map<std::string, QXObj>* map;
    NSMutableDictionary* dictionary;
    // A nested dictionary is held here too: a later key with the same text (names that
    // differ only after a NUL) replaces it in its parent. The caller's is the caller's.
    Ref<NSMutableDictionary> keep;
  };
  std::vector<Pending> pending;
  pending.push_back({&map, dictionary, nullptr});
  while (!pending.empty()) {
    Pending job = std::move(pending.back());
    pending.pop_back();
    for (const auto& [name, value] : *job.map) {
      Ref<NSString> key = NSString::stringWithCString(name.c_str(), NSUTF8StringEncoding);
      if (!key) continue;  // a name that is not UTF-8 cannot be a key
      if (value.GetType() != QXObj::TYPE_MAP) {
        job.dictionary->setValue(LeafToNSObject(value), key);
        continue;
      }
      Ref<NSMutableDictionary> nested = make<NSMutableDictionary>();
      job.dictionary->setValue(nested, key);
      NSMutableDictionary* raw = nested.get();
      pending.push_back({value.GetMap(), raw, std::move(nested)});
    }
  }
}

}  // namespace

Ref<NSObject> QXObjToNSObject(const QXObj& value) {
  if (value.GetType() != QXObj::TYPE_MAP) return LeafToNSObject(value);
  Ref<NSMutableDictionary> nested = make<NSMutableDictionary>();
  FillDictionaryTree(*value.GetMap(), nested.get());
  return nested;
}

void NSDictionaryToMap(const NSDictionary* dictionary, Map<std::string, QXObj>& map) {
  if (!dictionary) return;
  Ref<NSArray> keys = dictionary->allKeys();
  for (const Ref<NSObject>& key : *keys) {
    const auto* name = static_cast<const NSString*>(key.get());  // keys are strings
    map[TextOf(name)] = NSObjectToQXObj(dictionary->objectForKey(name).get());
  }
}

void MapToNSDictionary(const Map<std::string, QXObj>& map, NSMutableDictionary* dictionary) {
  FillDictionaryTree(map, dictionary);
}
