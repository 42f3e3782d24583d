#include "common/QXObj.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// The low 32 bits of an integer, read as a signed int (two's complement).
int Low32(unsigned long long value) { return static_cast<int>(static_cast<std::uint32_t>(value)); }

// Truncates toward zero to a signed 64-bit integer; NaN, the infinities and anything outside
// that range give 0 rather than undefined behaviour.
long long TruncateToInt64(double value) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
  return static_cast<long long>(value);
}

char* DupString(const char* text) {
  char* copy = strdup(text);
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

wchar_t* DupWString(const wchar_t* text) {
  wchar_t* copy = wcsdup(text);
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

}  // namespace

constinit QXObj QXObj::Nil;

NumBaseException::~NumBaseException() = default;

void NumBaseAssert(bool condition, const char* format, ...) {
  if (condition) return;
  NumBaseThrow("%s", format);
}

void NumBaseThrow(const char* format, ...) {
  // The exception keeps no text (its what() is the standard one): the message is not
  // formatted only to be thrown away.
  (void)format;
  throw NumBaseException();
}

QXObj::QXObj(int value) : QXObj() {
  m_type = TYPE_INT;
  m_value.i = value;
  m_size = sizeof(int);
}

QXObj::QXObj(unsigned int value) : QXObj() {
  m_type = TYPE_UINT;
  m_value.u = value;
  m_size = sizeof(unsigned int);
}

QXObj::QXObj(long long value) : QXObj() {
  m_type = TYPE_INT64;
  m_value.ll = value;
  m_size = sizeof(long long);
}

QXObj::QXObj(unsigned long long value) : QXObj() {
  m_type = TYPE_UINT64;
  m_value.ull = value;
  m_size = sizeof(unsigned long long);
}

QXObj::QXObj(float value) : QXObj() {
  m_type = TYPE_FLOAT;
  m_value.f = value;
  m_size = sizeof(float);
}

QXObj::QXObj(double value) : QXObj() {
  m_type = TYPE_DOUBLE;
  m_value.d = value;
  m_size = sizeof(double);
}

QXObj::QXObj(bool value) : QXObj() {
  m_type = TYPE_BOOL;
  m_value.b = value;
  m_size = sizeof(bool);
}

QXObj::QXObj(const char* text) : QXObj() {
  m_value.s = DupString(text);
  m_type = TYPE_STRING;
  m_size = sizeof(char*);
}

QXObj::QXObj(void* data) : QXObj() {
  m_type = TYPE_DATA;
  m_value.p = data;
  m_size = sizeof(void*);
}

QXObj::QXObj(const Map<std::string, QXObj>& map) : QXObj() {
  m_value.m = CopyMapTree(map);
  m_type = TYPE_MAP;
  m_size = sizeof(Map<std::string, QXObj>*);
}

QXObj::QXObj(const wchar_t* text) : QXObj() {
  m_value.ws = DupWString(text);
  m_type = TYPE_WSTRING;
  m_size = sizeof(wchar_t*);
}

QXObj::QXObj(const QXObj& other) : QXObj() { CopyFrom(other); }

// Only called on an empty value; on failure the value stays empty.
void QXObj::CopyFrom(const QXObj& other) {
  switch (other.m_type) {
    case TYPE_STRING:
      m_value.s = DupString(other.m_value.s);
      break;
    case TYPE_WSTRING:
      m_value.ws = DupWString(other.m_value.ws);
      break;
    case TYPE_MAP:
      m_value.m = CopyMapTree(*other.m_value.m);
      break;
    default:
      m_value = other.m_value;
      break;
  }
  m_type = other.m_type;
  m_size = other.m_size;
}

QXObj& QXObj::operator=(const QXObj& other) {
  // Copy first: `other` may be this value or live inside this value's nested map.
  QXObj copy(other);
  Clear();
  m_type = copy.m_type;
  m_value = copy.m_value;
  m_size = copy.m_size;
  // The copy's payload now belongs to this value.
  copy.m_type = TYPE_NIL;
  copy.m_value.ull = 0;
  copy.m_size = sizeof(Value);
  return *this;
}

QXObj::~QXObj() { Clear(); }

void QXObj::Clear() {
  switch (m_type) {
    case TYPE_STRING:
      free(m_value.s);
      break;
    case TYPE_WSTRING:
      free(m_value.ws);
      break;
    case TYPE_MAP:
      DestroyMapTree(m_value.m);
      break;
    default:
      return;
  }
  m_type = TYPE_NIL;
  m_value.ull = 0;
  m_size = sizeof(Value);
}

int QXObj::ToInt() const {
  switch (m_type) {
    case TYPE_INT:
      return m_value.i;
    case TYPE_UINT:
      return Low32(m_value.u);
    case TYPE_INT64:
      return Low32(static_cast<unsigned long long>(m_value.ll));
    case TYPE_UINT64:
      return Low32(m_value.ull);
    case TYPE_FLOAT:
      return Low32(static_cast<unsigned long long>(TruncateToInt64(m_value.f)));
    case TYPE_DOUBLE:
      return Low32(static_cast<unsigned long long>(TruncateToInt64(m_value.d)));
    case TYPE_BOOL:
      return m_value.b ? 1 : 0;
    case TYPE_STRING:
      return Low32(static_cast<unsigned long long>(atol(m_value.s)));
    default:
      NumBaseAssert(false, "QXObj type not match");
      return 0;
  }
}

bool QXObj::ToBool() const {
  switch (m_type) {
    case TYPE_INT:
      return m_value.i != 0;
    case TYPE_UINT:
      return m_value.u != 0;
    case TYPE_INT64:
      return m_value.ll != 0;
    case TYPE_UINT64:
      return m_value.ull != 0;
    case TYPE_FLOAT:
      return m_value.f != 0.0f;
    case TYPE_DOUBLE:
      return m_value.d != 0.0;
    case TYPE_BOOL:
      return m_value.b;
    case TYPE_STRING: {
      std::string lower(m_value.s);
      for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      if (lower == "true") return true;
      if (lower == "false") return false;
      return atol(m_value.s) != 0;
    }
    default:
      NumBaseAssert(false, "QXObj type not match");
      return false;
  }
}

// Numbers are written as a default-formatted C++ stream writes them ("%g" for floating
// values), without a stream: this runs for every attribute query, and a stream would also
// pull the whole locale machinery into the resident program.
std::string QXObj::ToString() const {
  auto floating = [](double value) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%g", value);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  };
  switch (m_type) {
    case TYPE_NIL:
      return "(nil)";
    case TYPE_INT:
      return std::to_string(m_value.i);
    case TYPE_UINT:
      return std::to_string(m_value.u);
    case TYPE_INT64:
      return std::to_string(m_value.ll);
    case TYPE_UINT64:
      return std::to_string(m_value.ull);
    case TYPE_FLOAT:
      return floating(static_cast<double>(m_value.f));
    case TYPE_DOUBLE:
      return floating(m_value.d);
    case TYPE_STRING:
      return m_value.s;
    case TYPE_DATA:
      return std::to_string(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(m_value.p)));
    case TYPE_BOOL:
      return m_value.b ? "true" : "false";
    case TYPE_MAP:
    case TYPE_WSTRING:
      break;
  }
  return std::string();
}

Map<std::string, QXObj>* QXObj::GetMap() {
  NumBaseAssert(m_type == TYPE_MAP, "QXObj type not match");
  return m_value.m;
}

const Map<std::string, QXObj>* QXObj::GetMap() const {
  NumBaseAssert(m_type == TYPE_MAP, "QXObj type not match");
  return m_value.m;
}

bool QXObj::operator==(const QXObj& other) {
  if (m_type != other.m_type) return false;
  if (m_type == TYPE_MAP) return MapTreesEqual(m_value.m, other.m_value.m);
  return LeafEqual(other);
}

bool QXObj::LeafEqual(const QXObj& other) const {
  switch (m_type) {
    case TYPE_STRING:
      return strcmp(m_value.s, other.m_value.s) == 0;
    case TYPE_WSTRING:
      return wcscmp(m_value.ws, other.m_value.ws) == 0;
    default:
      return memcmp(&m_value, &other.m_value, m_size) == 0;
  }
}

// The tree operations below walk nested maps with a loop instead of recursion: a document
// may nest maps thousands deep, and one stack frame per level would overflow the stack.

void QXObj::DestroyMapTree(Map<std::string, QXObj>* root) noexcept {
  // Depth first without any allocation: while a child map is being emptied, the parent's
  // first entry (the slot that held the child) keeps the pointer to the parent's own parent.
  // Entries are erased from the front once done, so the slot to return to is always begin().
  Map<std::string, QXObj>* current = root;
  Map<std::string, QXObj>* parent = nullptr;
  while (current != nullptr) {
    if (current->empty()) {
      delete current;
      current = parent;
      if (current == nullptr) break;
      QXObj& link = current->begin()->second;
      parent = static_cast<Map<std::string, QXObj>*>(link.m_value.p);
      link.m_type = TYPE_NIL;
      link.m_value.ull = 0;
      current->erase(current->begin());
      continue;
    }
    QXObj& first = current->begin()->second;
    if (first.m_type != TYPE_MAP) {
      current->erase(current->begin());  // strings and plain values: no nesting
      continue;
    }
    Map<std::string, QXObj>* child = first.m_value.m;
    // A data pointer is never released, so the slot may hold the link safely.
    first.m_type = TYPE_DATA;
    first.m_value.p = parent;
    first.m_size = sizeof(void*);
    parent = current;
    current = child;
  }
}

Map<std::string, QXObj>* QXObj::CopyMapTree(const Map<std::string, QXObj>& source) {
  struct Pending {
    const Map<std::string, QXObj>* from;
    Map<std::string, QXObj>* to;
  };
  // The partial copy is released (without recursion) if an allocation fails half-way.
  struct TreeOwner {
    Map<std::string, QXObj>* map;
    ~TreeOwner() {
      if (map != nullptr) DestroyMapTree(map);
    }
  } copy{new Map<std::string, QXObj>()};
  std::vector<Pending> pending{{&source, copy.map}};
  while (!pending.empty()) {
    const Pending job = pending.back();
    pending.pop_back();
    for (const auto& [key, value] : *job.from) {
      QXObj& slot = (*job.to)[key];
      if (value.m_type != TYPE_MAP) {
        slot = value;
        continue;
      }
      // Linked into the copy at once, so a later failure releases it too.
      slot.m_value.m = new Map<std::string, QXObj>();
      slot.m_type = TYPE_MAP;
      slot.m_size = value.m_size;
      pending.push_back({value.m_value.m, slot.m_value.m});
    }
  }
  return std::exchange(copy.map, nullptr);
}

bool QXObj::MapTreesEqual(Map<std::string, QXObj>* left, const Map<std::string, QXObj>* right) {
  // The same walk as a recursive comparison would make, in the same order: the right
  // operand's entries in key order, looked up on the left with the index operation, nested
  // maps entered where they are met. It stops at the first difference.
  struct Level {
    Map<std::string, QXObj>* left;
    const Map<std::string, QXObj>* right;
    Map<std::string, QXObj>::const_iterator next;
  };
  std::vector<Level> levels{{left, right, right->begin()}};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.right->end()) {
      levels.pop_back();
      continue;
    }
    const auto& [key, value] = *level.next;
    ++level.next;
    QXObj& mine = (*level.left)[key];
    if (mine.m_type != value.m_type) return false;
    if (mine.m_type == TYPE_MAP) {
      Map<std::string, QXObj>* nestedLeft = mine.m_value.m;
      levels.push_back({nestedLeft, value.m_value.m, value.m_value.m->begin()});
      continue;
    }
    if (!mine.LeafEqual(value)) return false;
  }
  return true;
}

bool QXObj::operator!=(const QXObj& other) { return !(*this == other); }
