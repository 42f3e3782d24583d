#pragma once
// QXObj: the system's one dynamically typed value (empty, six numeric kinds, byte string,
// unowned data pointer, bool, nested map, wide string), with value semantics and deep copies.
// Map<std::string, QXObj> gathers named values, so values form a tree of any depth; the
// configuration tree and notification data are made of them.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

// The standard ordered map under the name the system uses; it adds nothing of its own.
// operator[] inserts an empty value for a missing key, which the system relies on.
template <class K, class V, class Compare = std::less<K>,
          class Alloc = std::allocator<std::pair<const K, V>>>
using Map = std::map<K, V, Compare, Alloc>;

// The one exception type the system's own code throws: a typed read of the wrong kind.
// It carries no text; what() is the standard exception's generic description.
class NumBaseException : public std::exception {
 public:
  ~NumBaseException() override;
};

// When `condition` is false, throws NumBaseException through NumBaseThrow. The message
// (printf-style, checked by the compiler) names the check for a reader of the code; the
// exception does not keep it.
void NumBaseAssert(bool condition, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Throws NumBaseException; the message is not kept in the exception.
[[noreturn]] void NumBaseThrow(const char* format, ...) __attribute__((format(printf, 1, 2)));

class QXObj {
 public:
  enum Type : std::int32_t {
    TYPE_NIL = 0,
    TYPE_INT = 1,
    TYPE_UINT = 2,
    TYPE_INT64 = 3,
    TYPE_UINT64 = 4,
    TYPE_FLOAT = 5,
    TYPE_DOUBLE = 6,
    TYPE_STRING = 7,
    TYPE_DATA = 8,
    TYPE_BOOL = 9,
    TYPE_MAP = 10,
    TYPE_WSTRING = 11,
  };

  // Constant-initialised, so QXObj::Nil is ready before any other static initialiser runs.
  constexpr QXObj() noexcept : m_type(TYPE_NIL), m_value{.ull = 0}, m_size(sizeof(m_value)) {}
  QXObj(int value);
  QXObj(unsigned int value);
  QXObj(long long value);
  QXObj(unsigned long long value);
  QXObj(float value);
  QXObj(double value);
  QXObj(bool value);
  // Owns a copy of `text`, which must not be null.
  QXObj(const char* text);
  // Holds the pointer only; it is never released.
  QXObj(void* data);
  // Owns a deep copy of `map`.
  QXObj(const Map<std::string, QXObj>& map);
  // Owns a copy of `text`, which must not be null.
  QXObj(const wchar_t* text);

  QXObj(const QXObj& other);
  // Copies the source before releasing the old payload, so self-assignment and assignment
  // from a value inside this value's own nested map are safe.
  QXObj& operator=(const QXObj& other);
  ~QXObj();

  Type GetType() const { return m_type; }
  // Low 32 bits of the integer; truncated floating value (0 outside the 64-bit range or
  // NaN); 1/0 for bool; atol of a string. Throws NumBaseException for nil, data, map and
  // wide string.
  int ToInt() const;
  // Non-zero test for numbers, the stored bool, "true"/"false" ignoring case or atol != 0
  // for a string. Throws NumBaseException for nil, data, map and wide string.
  bool ToBool() const;
  // Default stream rendering ("(nil)", decimal, %g-style floating, the text itself,
  // "true"/"false"; empty for map and wide string). Never throws.
  std::string ToString() const;
  // The owned nested map, to read or change in place. Throws NumBaseException unless the
  // kind is TYPE_MAP.
  Map<std::string, QXObj>* GetMap();
  const Map<std::string, QXObj>* GetMap() const;
  // The stored payload of a number, string, data or bool value, for converting values to
  // other object models. Each throws NumBaseException unless the value is of that kind.
  int GetInt() const { ExpectKind(TYPE_INT); return m_value.i; }
  unsigned int GetUInt() const { ExpectKind(TYPE_UINT); return m_value.u; }
  long long GetInt64() const { ExpectKind(TYPE_INT64); return m_value.ll; }
  unsigned long long GetUInt64() const { ExpectKind(TYPE_UINT64); return m_value.ull; }
  float GetFloat() const { ExpectKind(TYPE_FLOAT); return m_value.f; }
  double GetDouble() const { ExpectKind(TYPE_DOUBLE); return m_value.d; }
  const char* GetString() const { ExpectKind(TYPE_STRING); return m_value.s; }
  void* GetData() const { ExpectKind(TYPE_DATA); return m_value.p; }
  bool GetBool() const { ExpectKind(TYPE_BOOL); return m_value.b; }

  // Equality as the configuration queries need it. For maps, the right operand's entries are
  // looked up in the left operand's map with operator[], so the left operand may gain empty
  // entries and the relation is not symmetric: keys only on the left are not looked at.
  // The left operand must therefore be a non-const value; QXObj::Nil goes on the right.
  bool operator==(const QXObj& other);
  bool operator!=(const QXObj& other);
  // Same as above; present so a non-const right operand does not make the call ambiguous
  // with the reversed form C++20 considers.
  bool operator==(QXObj& other) { return *this == static_cast<const QXObj&>(other); }
  bool operator!=(QXObj& other) { return *this != static_cast<const QXObj&>(other); }
  // A const left operand cannot take part (it could gain entries); without these, C++20
  // would silently pick the reversed, asymmetric comparison.
  friend bool operator==(const QXObj&, QXObj&) = delete;
  friend bool operator!=(const QXObj&, QXObj&) = delete;
  friend bool operator==(const QXObj&, const QXObj&) = delete;
  friend bool operator!=(const QXObj&, const QXObj&) = delete;

  // The static empty value against which absence is tested.
  static QXObj Nil;

 private:
  union Value {
    int i;
    unsigned int u;
    long long ll;
    unsigned long long ull;
    float f;
    double d;
    char* s;
    void* p;
    bool b;
    Map<std::string, QXObj>* m;
    wchar_t* ws;
  };
  static_assert(sizeof(Value) == 8, "the payload is 8 bytes");

  // Releases an owned string, wide string or map; the value then is empty. Other kinds are
  // left as they are.
  void Clear();
  void ExpectKind(Type kind) const { NumBaseAssert(m_type == kind, "QXObj type not match"); }
  void CopyFrom(const QXObj& other);
  // Equality of two values of the same kind other than TYPE_MAP.
  bool LeafEqual(const QXObj& other) const;
  // Whole-tree operations on nested maps; none of them recurses, so the depth of a tree is
  // limited by memory only.
  static void DestroyMapTree(Map<std::string, QXObj>* root) noexcept;
  static Map<std::string, QXObj>* CopyMapTree(const Map<std::string, QXObj>& source);
  static bool MapTreesEqual(Map<std::string, QXObj>* left, const Map<std::string, QXObj>* right);

  Type m_type;
  Value m_value;
  std::size_t m_size;
};
