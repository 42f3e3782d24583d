#pragma once
// Keyed archives as the platform's keyed archiver (NSKeyedArchiver) writes them: a property
// list {$archiver: "NSKeyedArchiver", $version: 100000, $top: {root: UID}, $objects: [...]}
// whose objects refer to each other by UID and name their class through a class dictionary
// {$classname, $classes}. The unarchiver reads binary and XML forms; the archiver writes the
// binary form.
//
// Arrays, dictionaries, data and strings (and their mutable variants) are decoded by the
// unarchiver itself; any other class needs a decoder in the DecoderRegistry given to it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/archive/PropertyList.h"

namespace platform::archive {

class ArchivedObject;
class KeyedDecoder;
class KeyedEncoder;
class Value;

using ValueArray = std::vector<Value>;
using ValueDictionary = std::map<std::string, Value>;
using Bytes = std::vector<uint8_t>;

// A decoded object. Strings, data and collections are shared, so that an object referenced
// from many places is held once.
class Value {
 public:
  enum class Kind { Null, Boolean, Integer, Real, Date, String, Data, Array, Dictionary, Object };

  Value() = default;  // the null
  static Value Boolean(bool value);
  // Integers are kept as the property list holds them: 64 bits, negative ones in two's
  // complement.
  static Value Integer(uint64_t value);
  static Value Real(double value);
  // Seconds since 2001-01-01 00:00:00 UTC.
  static Value Date(double seconds);
  static Value String(std::string value);
  static Value Data(Bytes value);
  static Value Array(ValueArray value);
  static Value Dictionary(ValueDictionary value);
  static Value Object(std::shared_ptr<ArchivedObject> object);

  Kind kind() const;
  bool isNull() const { return kind() == Kind::Null; }
  // Each accessor requires the matching kind.
  bool boolean() const { return std::get<bool>(m_value); }
  uint64_t integer() const { return std::get<uint64_t>(m_value); }
  double real() const;  // Real or Date
  const std::string& string() const { return *std::get<std::shared_ptr<const std::string>>(m_value); }
  const Bytes& data() const { return *std::get<std::shared_ptr<const Bytes>>(m_value); }
  const ValueArray& array() const { return *std::get<std::shared_ptr<const ValueArray>>(m_value); }
  const ValueDictionary& dictionary() const {
    return *std::get<std::shared_ptr<const ValueDictionary>>(m_value);
  }
  const std::shared_ptr<ArchivedObject>& object() const {
    return std::get<std::shared_ptr<ArchivedObject>>(m_value);
  }

 private:
  struct DateTag {
    double seconds;
  };
  using Storage = std::variant<std::monostate, bool, uint64_t, double, DateTag,
                               std::shared_ptr<const std::string>, std::shared_ptr<const Bytes>,
                               std::shared_ptr<const ValueArray>,
                               std::shared_ptr<const ValueDictionary>,
                               std::shared_ptr<ArchivedObject>>;
  explicit Value(Storage storage) : m_value(std::move(storage)) {}
  Storage m_value;
};

// "a string", "an NSMutableArray", "a FunConfigReader", ...: for messages.
std::string DescribeKind(Value::Kind kind);

// An instance of a class that is not one of the unarchiver's own, made by a registered
// decoder and written back through EncodeWithCoder.
class ArchivedObject {
 public:
  virtual ~ArchivedObject() = default;
  // The class chain written as $classes, most derived first; its first entry is $classname.
  virtual std::vector<std::string> ClassChain() const = 0;
  virtual void EncodeWithCoder(KeyedEncoder& coder) const = 0;
};

// Maps class names to decoders. A decoder returns null when it cannot make the object; the
// unarchiving then fails.
class DecoderRegistry {
 public:
  using Decoder = std::function<std::shared_ptr<ArchivedObject>(KeyedDecoder&)>;
  void Register(const std::string& className, Decoder decoder);
  const Decoder* Find(const std::string& className) const;

 private:
  std::unordered_map<std::string, Decoder> m_decoders;
};

struct UnarchiveLimits {
  PropertyListLimits propertyList;
  // Deepest chain of objects decoded inside one another.
  uint32_t maxObjectDepth = 64;
};

// A position in the archive: an object of $objects, or a value written inline in an object.
struct ObjectRef {
  std::optional<uint64_t> uid;  // set for references into $objects
  plist_t inlineNode = nullptr; // set for inline values
};

// Reads one keyed archive. Objects are decoded on demand, each at most once.
class KeyedUnarchiver {
 public:
  // Parses and checks the container. Null with a reason when the bytes are not a keyed
  // archive. The registry must outlive the unarchiver.
  static std::unique_ptr<KeyedUnarchiver> Open(std::span<const uint8_t> bytes,
                                               const DecoderRegistry& registry,
                                               std::string& error,
                                               const UnarchiveLimits& limits = {});
  ~KeyedUnarchiver();
  KeyedUnarchiver(const KeyedUnarchiver&) = delete;
  KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

  // The object under a key of $top, not yet decoded.
  std::optional<ObjectRef> TopObject(const std::string& key, std::string& error) const;
  // "an NSMutableArray", "a string", "a TestDummy", "the null": what the reference holds,
  // judged without decoding it. Broken references are described as such.
  std::string Describe(const ObjectRef& ref) const;
  // The $classname of the object, when it is an instance of a class.
  std::optional<std::string> ClassName(const ObjectRef& ref) const;
  // The elements of an array object (NSArray, NSMutableArray), not yet decoded.
  std::optional<std::vector<ObjectRef>> ArrayElements(const ObjectRef& ref,
                                                      std::string& error) const;
  // Decodes the object and everything it refers to.
  std::optional<Value> Decode(const ObjectRef& ref, std::string& error);

 private:
  friend class KeyedDecoder;
  KeyedUnarchiver(PlistPtr root, plist_t objects, plist_t top, const DecoderRegistry& registry,
                  const UnarchiveLimits& limits);

  struct ClassInfo {
    std::string name;
    std::vector<std::string> chain;  // $classname, then $classes
  };
  enum class Builtin { None, Array, Dictionary, Data, String };

  // The $objects entry a reference stands for, or the inline node itself.
  plist_t Resolve(const ObjectRef& ref, std::string& error) const;
  std::optional<ClassInfo> ClassOf(plist_t node, std::string& error) const;
  static Builtin BuiltinFor(const std::string& className);
  ObjectRef RefFor(plist_t node) const;
  std::optional<Value> DecodeRef(const ObjectRef& ref);
  std::optional<Value> DecodeNode(plist_t node, const std::string& where);
  std::optional<Value> DecodeInstance(plist_t node, const std::string& where);
  std::optional<Value> DecodeElements(plist_t list, const std::string& where,
                                      ValueArray& out);
  bool Fail(std::string message);
  static std::string Where(const ObjectRef& ref);

  PlistPtr m_root;
  plist_t m_objects;
  plist_t m_top;
  uint32_t m_count;
  const DecoderRegistry& m_registry;
  UnarchiveLimits m_limits;
  std::unordered_map<uint64_t, Value> m_decoded;
  std::vector<bool> m_active;  // objects being decoded, to catch reference cycles
  uint32_t m_depth = 0;
  std::string m_error;  // the first failure; later ones are consequences
};

// What a registered decoder is given: the coder of one object (NSCoder).
class KeyedDecoder {
 public:
  // The object stored under the key: the null when the key is missing or holds the null.
  // A broken reference fails the whole unarchiving and gives the null here.
  Value decodeObjectForKey(const std::string& key);
  bool containsValueForKey(const std::string& key) const;
  const std::string& className() const { return m_className; }

 private:
  friend class KeyedUnarchiver;
  KeyedDecoder(KeyedUnarchiver& unarchiver, plist_t node, std::string className,
               std::string where)
      : m_unarchiver(unarchiver), m_node(node), m_className(std::move(className)),
        m_where(std::move(where)) {}
  KeyedUnarchiver& m_unarchiver;
  plist_t m_node;
  std::string m_className;
  std::string m_where;
};

// Builds one keyed archive.
class KeyedArchiver {
 public:
  KeyedArchiver();
  ~KeyedArchiver();
  KeyedArchiver(const KeyedArchiver&) = delete;
  KeyedArchiver& operator=(const KeyedArchiver&) = delete;

  // Stores the object under a key of $top ("root" for the archive's root object).
  void EncodeTopObject(const Value& value, const std::string& key = "root");
  // The archive as a binary property list.
  std::vector<uint8_t> BinaryData() const;
  // The property list itself, for callers that want another form.
  plist_t PropertyList() const { return m_root.get(); }

 private:
  friend class KeyedEncoder;
  // Adds the value to $objects (once per shared object) and returns a UID node for it.
  plist_t Reference(const Value& value);
  uint64_t Append(plist_t node);
  uint64_t ClassReference(const std::vector<std::string>& chain);

  PlistPtr m_root;
  plist_t m_objects;
  plist_t m_top;
  // Shared payloads already archived, each kept alive here so that its address cannot be
  // reused by a later value while the archive is being built.
  std::map<const void*, std::pair<uint64_t, Value>> m_shared;
  std::map<std::vector<std::string>, uint64_t> m_classes;
};

// What an ArchivedObject is given to write its state (NSCoder).
class KeyedEncoder {
 public:
  // Stores the object, or the null, under the key.
  void encodeObject(const Value& value, const std::string& key);

 private:
  friend class KeyedArchiver;
  KeyedEncoder(KeyedArchiver& archiver, plist_t node) : m_archiver(archiver), m_node(node) {}
  KeyedArchiver& m_archiver;
  plist_t m_node;
};

}  // namespace platform::archive
