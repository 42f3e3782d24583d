/*
 * Turns keyed-archive bytes into a graph of shared Values and writes such a graph back as an
 * archive. Reading starts in Open, which checks the container and keeps the parsed tree; TopObject
 * then yields a reference that Decode follows recursively through DecodeRef, DecodeNode and
 * DecodeInstance, with registered decoders re-entering through KeyedDecoder. That recursion shares
 * a cache, a set of active objects, a depth counter and one lasting error. Writing goes through
 * EncodeTopObject to Reference, which appends nodes to $objects, recurses into elements and lets
 * objects write their own fields through a KeyedEncoder.
 */
#include "platform/archive/KeyedArchive.h"

#include <cmath>
#include <cstring>

namespace platform::archive {
namespace {

// Open demands this number and the KeyedArchiver constructor writes it, so changing it alters both
// what is accepted and what is produced.
constexpr uint64_t kArchiveVersion = 100000;
constexpr const char* kArchiverName = "NSKeyedArchiver";

// libplist keeps ownership of the text, so it is copied, by length. A node without text gives an
// empty string; callers test the node type first, so that this is not mistaken for a real empty
// string.
std::string StringOf(plist_t node) {
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text == nullptr ? std::string() : std::string(text, length);
}

// Accepts the null that a lookup of a missing key gives, so the result of plist_dict_get_item can
// be passed in directly.
bool IsString(plist_t node, const char* expected) {
  return node != nullptr && plist_get_node_type(node) == PLIST_STRING &&
         StringOf(node) == expected;
}

// A reference in either form: a UID node (binary input, and what we write) or the
// {CF$UID: n} dictionary that libplist 2.2 leaves for XML input.
std::optional<uint64_t> AsUid(plist_t node) {
  if (node == nullptr) return std::nullopt;
  uint64_t value = 0;
  if (plist_get_node_type(node) == PLIST_UID) {
    plist_get_uid_val(node, &value);
    return value;
  }
  // The size test keeps an object that merely has such an entry among others from passing for a
  // reference: {CF$UID: 5} gives 5, {CF$UID: 5, x: 1} gives none.
  if (plist_get_node_type(node) == PLIST_DICT && plist_dict_get_size(node) == 1) {
    plist_t number = plist_dict_get_item(node, "CF$UID");
    if (number != nullptr && plist_get_node_type(number) == PLIST_UINT) {
      plist_get_uint_val(number, &value);
      return value;
    }
  }
  return std::nullopt;
}

// Names in NS take "an" because the letters are spoken: "an NSArray", "an Item", "a TestDummy".
// The emptiness test is needed because strchr also finds the terminator, so the NUL at name[0] of
// an empty string would count as a vowel.
std::string WithArticle(const std::string& name) {
  const bool vowel = !name.empty() && std::strchr("AEIOUaeiou", name[0]) != nullptr;
  return (vowel || name.starts_with("NS") ? "an " : "a ") + name;
}

}  // namespace

// --- Value ---------------------------------------------------------------------------

Value Value::Boolean(bool value) { return Value(Storage(value)); }
Value Value::Integer(uint64_t value) { return Value(Storage(value)); }
Value Value::Real(double value) { return Value(Storage(value)); }
// The argument's type picks the variant alternative and with it the kind; a bare double would
// become a Real, hence the DateTag wrapper.
Value Value::Date(double seconds) { return Value(Storage(DateTag{seconds})); }
// The payload sits behind a shared pointer to const, so copying a Value copies only the pointer.
// KeyedArchiver::Reference relies on this: copies have the same payload address and are written
// once.
Value Value::String(std::string value) {
  return Value(Storage(std::make_shared<const std::string>(std::move(value))));
}
Value Value::Data(Bytes value) {
  return Value(Storage(std::make_shared<const Bytes>(std::move(value))));
}
Value Value::Array(ValueArray value) {
  return Value(Storage(std::make_shared<const ValueArray>(std::move(value))));
}
Value Value::Dictionary(ValueDictionary value) {
  return Value(Storage(std::make_shared<const ValueDictionary>(std::move(value))));
}
// The pointer must not be null: the value would still report Kind::Object, and Reference calls
// through it when archiving.
Value Value::Object(std::shared_ptr<ArchivedObject> object) {
  return Value(Storage(std::move(object)));
}

// The table is indexed by the active alternative, so its order must match Storage exactly: DateTag
// is alternative 4 and entry 4 is Kind::Date. A new alternative needs its kind at the same
// position.
Value::Kind Value::kind() const {
  static constexpr Kind kKinds[] = {Kind::Null,   Kind::Boolean, Kind::Integer, Kind::Real,
                                    Kind::Date,   Kind::String,  Kind::Data,    Kind::Array,
                                    Kind::Dictionary, Kind::Object};
  return kKinds[m_value.index()];
}

// Serves the two kinds that hold a double; for other kinds std::get throws
// std::bad_variant_access.
double Value::real() const {
  if (const auto* date = std::get_if<DateTag>(&m_value)) return date->seconds;
  return std::get<double>(m_value);
}

std::string DescribeKind(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null: return "the null";
    case Value::Kind::Boolean: return "a boolean";
    case Value::Kind::Integer: return "an integer";
    case Value::Kind::Real: return "a real number";
    case Value::Kind::Date: return "a date";
    case Value::Kind::String: return "a string";
    case Value::Kind::Data: return "a data object";
    case Value::Kind::Array: return "an array";
    case Value::Kind::Dictionary: return "a dictionary";
    case Value::Kind::Object: return "an object";
  }
  return "a value";
}

// --- DecoderRegistry -----------------------------------------------------------------

void DecoderRegistry::Register(const std::string& className, Decoder decoder) {
  // Registering a name again replaces its earlier decoder.
  m_decoders[className] = std::move(decoder);
}

// The pointer leads into the map itself. It stays valid while other names are added, but
// registering the same name again changes the function it points to.
const DecoderRegistry::Decoder* DecoderRegistry::Find(const std::string& className) const {
  const auto found = m_decoders.find(className);
  return found == m_decoders.end() ? nullptr : &found->second;
}

// --- KeyedUnarchiver -----------------------------------------------------------------

KeyedUnarchiver::KeyedUnarchiver(PlistPtr root, plist_t objects, plist_t top,
                                 const DecoderRegistry& registry, const UnarchiveLimits& limits)
    : m_root(std::move(root)), m_objects(objects), m_top(top),
      m_count(plist_array_get_size(objects)), m_registry(registry), m_limits(limits),
      m_active(m_count, false) {}

// m_objects and m_top point into the tree that m_root holds, so they are not released separately.
KeyedUnarchiver::~KeyedUnarchiver() = default;

// The constructor is private and this is its one caller, so an unarchiver exists only for a
// container that passed these checks. The other methods rely on that when they use m_objects as an
// array and m_top as a dictionary without testing them again.
std::unique_ptr<KeyedUnarchiver> KeyedUnarchiver::Open(std::span<const uint8_t> bytes,
                                                       const DecoderRegistry& registry,
                                                       std::string& error,
                                                       const UnarchiveLimits& limits) {
  PlistPtr root = ParsePropertyList(bytes, error, limits.propertyList);
  if (!root) return nullptr;
  plist_t dict = root.get();
  if (plist_get_node_type(dict) != PLIST_DICT) {
    error = "not a keyed archive (the property list is not a dictionary)";
    return nullptr;
  }
  if (!IsString(plist_dict_get_item(dict, "$archiver"), kArchiverName)) {
    error = "not a keyed archive (no $archiver \"NSKeyedArchiver\")";
    return nullptr;
  }
  plist_t version = plist_dict_get_item(dict, "$version");
  // Stays 0 when $version is missing or not an integer, so both cases are refused along with a
  // wrong number.
  uint64_t versionValue = 0;
  if (version != nullptr && plist_get_node_type(version) == PLIST_UINT)
    plist_get_uint_val(version, &versionValue);
  if (versionValue != kArchiveVersion) {
    error = "unsupported keyed archive ($version is not 100000)";
    return nullptr;
  }
  plist_t objects = plist_dict_get_item(dict, "$objects");
  // An empty list is refused as well: even an archive of nothing but the null has the entry at
  // index 0.
  if (objects == nullptr || plist_get_node_type(objects) != PLIST_ARRAY ||
      plist_array_get_size(objects) == 0) {
    error = "damaged keyed archive (no $objects)";
    return nullptr;
  }
  plist_t top = plist_dict_get_item(dict, "$top");
  if (top == nullptr || plist_get_node_type(top) != PLIST_DICT) {
    error = "damaged keyed archive (no $top)";
    return nullptr;
  }
  // Moving root hands over the tree without relocating its nodes, so objects and top remain valid.
  // std::make_unique could not reach the private constructor.
  return std::unique_ptr<KeyedUnarchiver>(
      new KeyedUnarchiver(std::move(root), objects, top, registry, limits));
}

std::string KeyedUnarchiver::Where(const ObjectRef& ref) {
  return ref.uid ? "object " + std::to_string(*ref.uid) : std::string("an inline value");
}

// Fields and collection elements may be references or values written in place. Both become an
// ObjectRef here, so the decoding code handles them alike; an inline node remains owned by the
// tree.
ObjectRef KeyedUnarchiver::RefFor(plist_t node) const {
  if (auto uid = AsUid(node)) return ObjectRef{*uid, nullptr};
  return ObjectRef{std::nullopt, node};
}

// With 3 objects, UIDs 0 to 2 resolve and 3 sets the error. UID 0 gives its placeholder entry like
// any other; treating it as the null is left to the callers.
plist_t KeyedUnarchiver::Resolve(const ObjectRef& ref, std::string& error) const {
  if (!ref.uid) return ref.inlineNode;
  if (*ref.uid >= m_count) {
    error = "damaged keyed archive (reference to object " + std::to_string(*ref.uid) +
            ", but it holds only " + std::to_string(m_count) + " objects)";
    return nullptr;
  }
  // The range check has to come before this cast: a UID of 4294967297 would otherwise be cut to 1
  // and silently name another object.
  return plist_array_get_item(m_objects, static_cast<uint32_t>(*ref.uid));
}

// An entry of $top must be a reference; a value written inline is refused. The UID is not
// range-checked here, so a bad one shows up when the reference is first resolved.
std::optional<ObjectRef> KeyedUnarchiver::TopObject(const std::string& key,
                                                    std::string& error) const {
  plist_t node = plist_dict_get_item(m_top, key.c_str());
  if (node == nullptr) {
    error = "damaged keyed archive ($top has no \"" + key + "\")";
    return std::nullopt;
  }
  auto uid = AsUid(node);
  if (!uid) {
    error = "damaged keyed archive ($top \"" + key + "\" is not a reference)";
    return std::nullopt;
  }
  return ObjectRef{*uid, nullptr};
}

// Expects a dictionary node, which the callers have checked. The error is a bare reason without a
// location; DecodeInstance adds which object it concerns.
std::optional<KeyedUnarchiver::ClassInfo> KeyedUnarchiver::ClassOf(plist_t node,
                                                                   std::string& error) const {
  auto uid = AsUid(plist_dict_get_item(node, "$class"));
  if (!uid) {
    error = "$class is not a reference";
    return std::nullopt;
  }
  plist_t classNode = Resolve(ObjectRef{*uid, nullptr}, error);
  if (classNode == nullptr) return std::nullopt;
  // A class entry that is not a dictionary, such as the "$null" string at index 0, gets the same
  // failure as one without a name.
  plist_t name = plist_get_node_type(classNode) == PLIST_DICT
                     ? plist_dict_get_item(classNode, "$classname")
                     : nullptr;
  if (name == nullptr || plist_get_node_type(name) != PLIST_STRING) {
    error = "class object " + std::to_string(*uid) + " has no $classname";
    return std::nullopt;
  }
  ClassInfo info;
  info.name = StringOf(name);
  // Putting $classname first leaves one candidate even without $classes. Usually $classes begins
  // with the same name, so NSMutableArray gives the chain NSMutableArray, NSMutableArray, NSArray,
  // NSObject; the repeat only costs a second lookup.
  info.chain.push_back(info.name);
  // $classes may be missing: the platform leaves it out for a class it was told to rename.
  plist_t classes = plist_dict_get_item(classNode, "$classes");
  if (classes != nullptr && plist_get_node_type(classes) == PLIST_ARRAY) {
    const uint32_t count = plist_array_get_size(classes);
    for (uint32_t i = 0; i < count; ++i) {
      plist_t entry = plist_array_get_item(classes, i);
      // An entry that is not a string is skipped and does not fail the object, since the chain
      // already has a usable name.
      if (plist_get_node_type(entry) == PLIST_STRING) info.chain.push_back(StringOf(entry));
    }
  }
  return info;
}

// Mutable and immutable names share one result, so mutability is lost in decoding: an
// NSMutableArray becomes a Value::Array, which the archiver writes back as NSArray.
KeyedUnarchiver::Builtin KeyedUnarchiver::BuiltinFor(const std::string& name) {
  if (name == "NSArray" || name == "NSMutableArray") return Builtin::Array;
  if (name == "NSDictionary" || name == "NSMutableDictionary") return Builtin::Dictionary;
  if (name == "NSData" || name == "NSMutableData") return Builtin::Data;
  if (name == "NSString" || name == "NSMutableString") return Builtin::String;
  return Builtin::None;
}

// Failures are turned into wording and stay in a local string, so describing a broken reference
// does not touch m_error or block later decoding.
std::string KeyedUnarchiver::Describe(const ObjectRef& ref) const {
  // Tested before the entry is looked at, because the placeholder at index 0 is normally a string
  // and would be described as one.
  if (ref.uid && *ref.uid == 0) return "the null";
  std::string error;
  plist_t node = Resolve(ref, error);
  if (node == nullptr) return "a reference to object " + std::to_string(*ref.uid) + ", which does not exist";
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: return "a boolean";
    case PLIST_UINT: return "an integer";
    case PLIST_REAL: return "a real number";
    case PLIST_DATE: return "a date";
    case PLIST_STRING: return "a string";
    case PLIST_DATA: return "a data object";
    case PLIST_ARRAY: return "a bare property-list array";
    case PLIST_UID: return "a bare reference";
    case PLIST_DICT: {
      // A reference in the XML form is itself a dictionary, so it has to be ruled out before a
      // class is looked for.
      if (AsUid(node)) return "a bare reference";
      auto info = ClassOf(node, error);
      return info ? WithArticle(info->name) : "a dictionary without a valid class";
    }
    default: return "an unknown value";
  }
}

// Gives the archived name without looking for a decoder, so a class that Decode would refuse still
// has one here. Bare values, references to references and broken entries give none, and the reason
// is dropped.
std::optional<std::string> KeyedUnarchiver::ClassName(const ObjectRef& ref) const {
  std::string error;
  plist_t node = Resolve(ref, error);
  if (node == nullptr || plist_get_node_type(node) != PLIST_DICT || AsUid(node)) return std::nullopt;
  auto info = ClassOf(node, error);
  if (!info) return std::nullopt;
  return info->name;
}

std::optional<std::vector<ObjectRef>> KeyedUnarchiver::ArrayElements(const ObjectRef& ref,
                                                                     std::string& error) const {
  plist_t node = Resolve(ref, error);
  if (node == nullptr) return std::nullopt;
  bool isArray = false;
  if (plist_get_node_type(node) == PLIST_DICT && !AsUid(node)) {
    std::string classError;
    if (auto info = ClassOf(node, classError)) {
      // Makes the same choice as DecodeInstance, so that an object counts as an array here exactly
      // when its class would decode to one. For the chain Foo, NSArray the answer is yes without a
      // decoder for Foo and no with one, because Foo then claims the object first.
      for (const auto& name : info->chain) {
        const Builtin builtin = BuiltinFor(name);
        if (builtin != Builtin::None || m_registry.Find(name) != nullptr) {
          isArray = builtin == Builtin::Array;
          break;
        }
      }
    }
  }
  if (!isArray) {
    // Describe words the problem afresh, for example "a string, not an array", which is why the
    // reason from ClassOf was kept apart and dropped.
    error = Describe(ref) + ", not an array";
    return std::nullopt;
  }
  plist_t list = plist_dict_get_item(node, "NS.objects");
  if (list == nullptr || plist_get_node_type(list) != PLIST_ARRAY) {
    error = "damaged keyed archive (" + Where(ref) + ": array without NS.objects)";
    return std::nullopt;
  }
  std::vector<ObjectRef> elements;
  const uint32_t count = plist_array_get_size(list);
  elements.reserve(count);
  // The elements' own UIDs are not checked here; a broken one is reported when that element is
  // used.
  for (uint32_t i = 0; i < count; ++i) elements.push_back(RefFor(plist_array_get_item(list, i)));
  return elements;
}

// Once a message is recorded, DecodeRef refuses further work, so the whole recursion unwinds with
// the original cause intact.
bool KeyedUnarchiver::Fail(std::string message) {
  if (m_error.empty()) m_error = std::move(message);
  return false;
}

// The error outlasts the call: after one failure each later Decode on this unarchiver returns the
// same message, even for an unrelated object. Trying another object after a failure takes a new
// unarchiver.
std::optional<Value> KeyedUnarchiver::Decode(const ObjectRef& ref, std::string& error) {
  std::optional<Value> value;
  if (m_error.empty()) value = DecodeRef(ref);
  if (!m_error.empty()) {
    error = m_error;
    return std::nullopt;
  }
  return value;
}

std::optional<Value> KeyedUnarchiver::DecodeRef(const ObjectRef& ref) {
  if (!m_error.empty()) return std::nullopt;
  // UID 0 means the null whatever its entry holds, so it is answered before the lookup and uses
  // neither the cache nor the depth count.
  if (ref.uid && *ref.uid == 0) return Value();
  if (ref.uid) {
    // A repeated reference gets a copy of the first Value, which shares its payload. Sharing in
    // the archive thus survives decoding, and Reference can write the object once again.
    const auto found = m_decoded.find(*ref.uid);
    if (found != m_decoded.end()) return found->second;
  }
  std::string error;
  plist_t node = Resolve(ref, error);
  if (node == nullptr) {
    Fail(error);
    return std::nullopt;
  }
  // An object enters m_decoded only when finished, so meeting one that is still active means it
  // contains itself, as when object 3 lists object 3. The index is in range because Resolve has
  // checked it against m_count, the size of m_active.
  if (ref.uid && m_active[*ref.uid]) {
    Fail("damaged keyed archive (reference cycle through object " + std::to_string(*ref.uid) +
         ")");
    return std::nullopt;
  }
  // Bounds the recursion and thereby the stack. With a limit of 64, m_depth runs from 0 to 63 for
  // the accepted levels and the 65th is refused; inline values count as levels too.
  if (m_depth >= m_limits.maxObjectDepth) {
    Fail("damaged keyed archive (objects nested too deeply)");
    return std::nullopt;
  }
  ++m_depth;
  if (ref.uid) m_active[*ref.uid] = true;
  std::optional<Value> value = DecodeNode(node, Where(ref));
  // Cleared on failure as well as success. Only the current chain is marked, so two siblings may
  // refer to the same object without being taken for a cycle.
  if (ref.uid) m_active[*ref.uid] = false;
  --m_depth;
  // Inline values have no UID to be cached under, and a failed object is not cached.
  if (value && ref.uid) m_decoded.emplace(*ref.uid, *value);
  return value;
}

std::optional<Value> KeyedUnarchiver::DecodeNode(plist_t node, const std::string& where) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return Value::Boolean(value != 0);
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return Value::Integer(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return Value::Real(value);
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t micro = 0;
      plist_get_date_val(node, &seconds, &micro);
      // For example 10 seconds and 500000 microseconds give 10.5; Reference splits a date the same
      // way when writing.
      return Value::Date(seconds + micro / 1e6);
    }
    case PLIST_STRING: return Value::String(StringOf(node));
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* data = plist_get_data_ptr(node, &length);
      const auto* begin = reinterpret_cast<const uint8_t*>(data);
      // The bytes are copied out of the tree, so the Value does not depend on the unarchiver's
      // lifetime.
      return Value::Data(data == nullptr ? Bytes() : Bytes(begin, begin + length));
    }
    case PLIST_DICT:
      // An object that is only a reference to another is not followed: it leaves the switch and
      // fails below, like a UID node or a bare array.
      if (!AsUid(node)) return DecodeInstance(node, where);
      break;
    default: break;
  }
  Fail("damaged keyed archive (" + where + " is " +
       (plist_get_node_type(node) == PLIST_ARRAY ? "a bare array" : "not an object") + ")");
  return std::nullopt;
}

// The returned null Value merely signals success; the elements go to out. After a failure out may
// hold the elements before the bad one, and the callers discard it. An empty list succeeds, a
// missing one fails.
std::optional<Value> KeyedUnarchiver::DecodeElements(plist_t list, const std::string& where,
                                                     ValueArray& out) {
  if (list == nullptr || plist_get_node_type(list) != PLIST_ARRAY) {
    Fail("damaged keyed archive (" + where + ": collection without its list)");
    return std::nullopt;
  }
  const uint32_t count = plist_array_get_size(list);
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto element = DecodeRef(RefFor(plist_array_get_item(list, i)));
    if (!element) return std::nullopt;
    out.push_back(std::move(*element));
  }
  return Value();
}

std::optional<Value> KeyedUnarchiver::DecodeInstance(plist_t node, const std::string& where) {
  std::string error;
  auto info = ClassOf(node, error);
  if (!info) {
    Fail("damaged keyed archive (" + where + ": " + error + ")");
    return std::nullopt;
  }
  // The first class of the chain that we can make stands in for the object, as the
  // platform's unarchiver substitutes a known superclass.
  for (const auto& name : info->chain) {
    // Built-in names are tried before the registry, so a decoder registered as NSArray is not
    // consulted. An unregistered subclass of NSArray becomes a plain array, and its additional
    // fields are ignored.
    switch (BuiltinFor(name)) {
      case Builtin::Array: {
        ValueArray elements;
        if (!DecodeElements(plist_dict_get_item(node, "NS.objects"), where, elements))
          return std::nullopt;
        return Value::Array(std::move(elements));
      }
      case Builtin::Dictionary: {
        ValueArray keys;
        ValueArray values;
        // Keys and values are two parallel lists matched by position, hence the comparison of
        // their lengths before they are paired.
        if (!DecodeElements(plist_dict_get_item(node, "NS.keys"), where, keys) ||
            !DecodeElements(plist_dict_get_item(node, "NS.objects"), where, values))
          return std::nullopt;
        if (keys.size() != values.size()) {
          Fail("damaged keyed archive (" + where + ": dictionary keys and values differ in number)");
          return std::nullopt;
        }
        ValueDictionary dictionary;
        for (size_t i = 0; i < keys.size(); ++i) {
          if (keys[i].kind() != Value::Kind::String) {
            Fail("unsupported keyed archive (" + where + ": dictionary key that is not a string)");
            return std::nullopt;
          }
          // A repeated key keeps its last value, and the map orders entries by key, so the
          // archive's own order is not preserved.
          dictionary.insert_or_assign(keys[i].string(), values[i]);
        }
        return Value::Dictionary(std::move(dictionary));
      }
      case Builtin::Data:
      case Builtin::String: {
        const bool data = BuiltinFor(name) == Builtin::Data;
        plist_t payload = plist_dict_get_item(node, data ? "NS.data" : "NS.string");
        std::optional<Value> value;
        if (payload == nullptr) {
          Fail("damaged keyed archive (" + where + ": " + name + " without its content)");
          return std::nullopt;
        }
        // The content may be inline or a reference, so it goes through DecodeRef and gets its
        // cycle and depth checks. The inner Value is returned as it is, so an NSString object and
        // a bare string give the same kind.
        value = DecodeRef(RefFor(payload));
        if (!value) return std::nullopt;
        const auto wanted = data ? Value::Kind::Data : Value::Kind::String;
        // Also catches content that refers to the null, which decodes without an error but has the
        // wrong kind.
        if (value->kind() != wanted) {
          Fail("damaged keyed archive (" + where + ": " + name + " holding " +
               DescribeKind(value->kind()) + ")");
          return std::nullopt;
        }
        return value;
      }
      case Builtin::None: break;
    }
    // The matching name may be a superclass of the archived class; the decoder sees that name
    // through className().
    if (const auto* decoder = m_registry.Find(name)) {
      KeyedDecoder coder(*this, node, name, where);
      std::shared_ptr<ArchivedObject> object = (*decoder)(coder);
      // Tested before the object is looked at: a decoder that met a broken reference was given the
      // null and may still have built an object from it.
      if (!m_error.empty()) return std::nullopt;
      if (!object) {
        Fail("cannot decode " + where + " of class " + name);
        return std::nullopt;
      }
      return Value::Object(std::move(object));
    }
  }
  // Names the archived class, not the last superclass tried, since that is the one lacking a
  // decoder.
  Fail("cannot decode " + where + ": no decoder for class " + info->name);
  return std::nullopt;
}

// --- KeyedDecoder --------------------------------------------------------------------

Value KeyedDecoder::decodeObjectForKey(const std::string& key) {
  plist_t node = plist_dict_get_item(m_node, key.c_str());
  if (node == nullptr) return Value();
  auto value = m_unarchiver.DecodeRef(m_unarchiver.RefFor(node));
  // When decoding failed, m_error is already set, so DecodeInstance rejects whatever the decoder
  // makes of this null.
  return value ? *value : Value();
}

// True also for a key that holds the null, which decodeObjectForKey cannot tell from a missing
// key.
bool KeyedDecoder::containsValueForKey(const std::string& key) const {
  return plist_dict_get_item(m_node, key.c_str()) != nullptr;
}

// --- KeyedArchiver -------------------------------------------------------------------

KeyedArchiver::KeyedArchiver() : m_root(plist_new_dict()) {
  // Each node passes into the ownership of its parent when it is added, so m_top and m_objects
  // stay usable as plain pointers for as long as m_root holds the tree.
  plist_t root = m_root.get();
  plist_dict_set_item(root, "$version", plist_new_uint(kArchiveVersion));
  plist_dict_set_item(root, "$archiver", plist_new_string(kArchiverName));
  m_top = plist_new_dict();
  plist_dict_set_item(root, "$top", m_top);
  m_objects = plist_new_array();
  plist_dict_set_item(root, "$objects", m_objects);
  // Takes index 0, so that UID 0 can stand for the null and real objects start at 1. It has to be
  // the first entry appended.
  plist_array_append_item(m_objects, plist_new_string("$null"));
}

KeyedArchiver::~KeyedArchiver() = default;

// Values stored under different keys share $objects and the record of written payloads, so a
// payload common to both is archived once. Reusing a key replaces the reference in $top, but
// objects already appended remain.
void KeyedArchiver::EncodeTopObject(const Value& value, const std::string& key) {
  plist_dict_set_item(m_top, key.c_str(), Reference(value));
}

// Serialises the tree as it stands, so the top objects have to be encoded first.
std::vector<uint8_t> KeyedArchiver::BinaryData() const { return ToBinaryPropertyList(m_root.get()); }

// The list takes over the node, and its index is the new size minus one: the first object after
// the placeholder gets 1. The node may still be filled in afterwards, which Reference does for
// containers.
uint64_t KeyedArchiver::Append(plist_t node) {
  plist_array_append_item(m_objects, node);
  return plist_array_get_size(m_objects) - 1;
}

// Objects with the same chain share one class dictionary. The whole chain is the lookup key, so
// two classes with the same name but different superclasses get separate entries.
uint64_t KeyedArchiver::ClassReference(const std::vector<std::string>& chain) {
  const auto found = m_classes.find(chain);
  if (found != m_classes.end()) return found->second;
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "$classname", plist_new_string(chain.empty() ? "" : chain[0].c_str()));
  plist_t classes = plist_new_array();
  for (const auto& name : chain) plist_array_append_item(classes, plist_new_string(name.c_str()));
  plist_dict_set_item(dict, "$classes", classes);
  const uint64_t uid = Append(dict);
  m_classes.emplace(chain, uid);
  return uid;
}

plist_t KeyedArchiver::Reference(const Value& value) {
  // Shared payloads are archived once, as the platform archives an object once however
  // often it is referenced.
  const void* identity = nullptr;
  // Identity is the payload's address, not its content: copies of one string Value are written
  // once, while two equal strings made separately are written twice. Scalars have no identity and
  // get a new entry each time.
  switch (value.kind()) {
    case Value::Kind::String: identity = &value.string(); break;
    case Value::Kind::Data: identity = &value.data(); break;
    case Value::Kind::Array: identity = &value.array(); break;
    case Value::Kind::Dictionary: identity = &value.dictionary(); break;
    case Value::Kind::Object: identity = value.object().get(); break;
    default: break;
  }
  if (identity != nullptr) {
    const auto found = m_shared.find(identity);
    if (found != m_shared.end()) return plist_new_uid(found->second.first);
  }
  auto remember = [&](uint64_t uid) {
    if (identity != nullptr) m_shared.emplace(identity, std::make_pair(uid, value));
    return plist_new_uid(uid);
  };
  switch (value.kind()) {
    case Value::Kind::Null: return plist_new_uid(0);
    case Value::Kind::Boolean: return plist_new_uid(Append(plist_new_bool(value.boolean())));
    case Value::Kind::Integer: return plist_new_uid(Append(plist_new_uint(value.integer())));
    case Value::Kind::Real: return plist_new_uid(Append(plist_new_real(value.real())));
    case Value::Kind::Date: {
      // Rounding down keeps the microseconds from going negative for dates before 2001: -1.25
      // becomes -2 seconds and 750000 microseconds, which DecodeNode adds up to -1.25 again.
      const double whole = std::floor(value.real());
      return plist_new_uid(Append(plist_new_date(static_cast<int32_t>(whole),
                                                 static_cast<int32_t>((value.real() - whole) * 1e6))));
    }
    // Strings, and data below, are written as bare nodes without a class dictionary; DecodeNode
    // reads them back directly.
    case Value::Kind::String: return remember(Append(plist_new_string(value.string().c_str())));
    case Value::Kind::Data: {
      const Bytes& bytes = value.data();
      return remember(Append(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    case Value::Kind::Array: {
      plist_t dict = plist_new_dict();
      // The array takes its index before its contents are encoded. In a new archive an array
      // holding one string becomes object 1, the string object 2 and the class dictionary object
      // 3.
      plist_t result = remember(Append(dict));
      plist_t list = plist_new_array();
      for (const Value& element : value.array()) plist_array_append_item(list, Reference(element));
      plist_dict_set_item(dict, "NS.objects", list);
      plist_dict_set_item(dict, "$class", plist_new_uid(ClassReference({"NSArray", "NSObject"})));
      return result;
    }
    case Value::Kind::Dictionary: {
      plist_t dict = plist_new_dict();
      plist_t result = remember(Append(dict));
      plist_t keys = plist_new_array();
      plist_t values = plist_new_array();
      for (const auto& [key, element] : value.dictionary()) {
        // Each key is a temporary Value whose string is kept alive by the copy in m_shared.
        // Without that copy the next key's string could be allocated at the same address and be
        // given this key's UID.
        plist_array_append_item(keys, Reference(Value::String(key)));
        plist_array_append_item(values, Reference(element));
      }
      plist_dict_set_item(dict, "NS.keys", keys);
      plist_dict_set_item(dict, "NS.objects", values);
      plist_dict_set_item(dict, "$class",
                          plist_new_uid(ClassReference({"NSDictionary", "NSObject"})));
      return result;
    }
    case Value::Kind::Object: {
      plist_t dict = plist_new_dict();
      // Recorded before EncodeWithCoder runs, so an object that reaches itself through its fields
      // finds its own UID instead of recursing without end. KeyedUnarchiver refuses such a cycle
      // when it reads the archive back.
      plist_t result = remember(Append(dict));
      KeyedEncoder coder(*this, dict);
      value.object()->EncodeWithCoder(coder);
      // Set after the object has written its fields, so a field it stored under "$class" is
      // replaced by the real class reference.
      plist_dict_set_item(dict, "$class", plist_new_uid(ClassReference(value.object()->ClassChain())));
      return result;
    }
  }
  return plist_new_uid(0);
}

// --- KeyedEncoder --------------------------------------------------------------------

void KeyedEncoder::encodeObject(const Value& value, const std::string& key) {
  // Encoding one field may append many entries to $objects, but this object's dictionary receives
  // just the UID node. The null is stored as UID 0, so containsValueForKey reports the key as
  // present when it is read back.
  plist_dict_set_item(m_node, key.c_str(), m_archiver.Reference(value));
}

}  // namespace platform::archive
