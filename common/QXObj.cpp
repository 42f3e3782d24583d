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
  // The message is only ever used on failure; formatting it on every passing check would
  // put vsnprintf on the hot path of every typed read.
  if (condition) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  NumBaseThrow("%s", buffer);
}

void NumBaseThrow(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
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
  auto copy = std::make_unique<Map<std::string, QXObj>>();
  for (const auto& [key, value] : map) (*copy)[key] = value;
  m_value.m = copy.release();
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
    case TYPE_MAP: {
      auto copy = std::make_unique<Map<std::string, QXObj>>();
      for (const auto& [key, value] : *other.m_value.m) (*copy)[key] = value;
      m_value.m = copy.release();
      break;
    }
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
      delete m_value.m;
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
  switch (m_type) {
    case TYPE_STRING:
      return strcmp(m_value.s, other.m_value.s) == 0;
    case TYPE_WSTRING:
      return wcscmp(m_value.ws, other.m_value.ws) == 0;
    case TYPE_MAP:
      for (const auto& [key, value] : *other.m_value.m) {
        if ((*m_value.m)[key] != value) return false;
      }
      return true;
    default:
      return memcmp(&m_value, &other.m_value, m_size) == 0;
  }
}

bool QXObj::operator!=(const QXObj& other) { return !(*this == other); }
