#pragma once
// Conversion between values (QXObj, Map) and Foundation objects, for the Cocoa side of the
// notification bus. The directions are not mirror images: a dictionary or array inside a
// dictionary is not converted on the way in, and a number may come back as another kind
// (an int goes out as a word-sized integer and returns as TYPE_INT64).

#include "common/QXObj.h"
#include "platform/foundation/Foundation.h"

#include <string>

// Lets an opaque data pointer travel inside a dictionary. The pointer is not owned.
class NotificationInfo : public foundation::NSObject {
 public:
  void* Data() const noexcept { return theData; }
  void setData(void* data) noexcept { theData = data; }

 private:
  void* theData = nullptr;
};

// The value for one object: NSNull -> empty; NSNumber by its objCType ("i", "I", "q", "Q",
// "f", "d" -> the matching kind; the shared booleans -> TYPE_BOOL; others -> empty); NSString
// -> TYPE_STRING up to its first NUL (the empty text when it has no UTF-8 form);
// NotificationInfo -> TYPE_DATA; anything else, null included -> empty.
QXObj NSObjectToQXObj(const foundation::NSObject* object);

// The object for one value: numbers as NSNumber, TYPE_STRING as NSString (null when the text
// is not UTF-8), TYPE_DATA as a NotificationInfo, TYPE_MAP as an NSMutableDictionary converted
// at every depth, TYPE_NIL and TYPE_WSTRING as the null object.
foundation::Ref<foundation::NSObject> QXObjToNSObject(const QXObj& value);

// Stores each entry of `dictionary` in `map` under its key's text, replacing an entry of the
// same name; other entries of `map` stay. A null dictionary adds nothing.
void NSDictionaryToMap(const foundation::NSDictionary* dictionary, Map<std::string, QXObj>& map);

// Sets one key of `dictionary` per entry of `map`, in ascending key order; a value that gives
// no object (text that is not UTF-8) removes the key instead.
void MapToNSDictionary(const Map<std::string, QXObj>& map, foundation::NSMutableDictionary* dictionary);
