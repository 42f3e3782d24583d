/*
 * Boxes C numbers in immutable objects and reads them back as other C types. Integer factories go
 * through Signed or Unsigned, which widen the value to 64 bits, while floating ones fill their own
 * field. The storage tag says which field is live, and every reader or comparison switches on it
 * before touching a value. The type code is carried along separately and plays no part in
 * conversion or equality. The booleans and the null object are immortal statics, so references to
 * them change no count.
 */
#include "platform/foundation/NSNumber.h"

#include <cmath>
#include <compare>
#include <cstring>

namespace foundation {

namespace {

constinit NeverDestroyed<NSNull> s_null;

}  // namespace

NSNull* NSNull::null() noexcept { return &s_null.value; }

// Constant-initialised (no static-initialisation order to worry about) and never destroyed.
constinit NeverDestroyed<NSNumber> s_true(true);
constinit NeverDestroyed<NSNumber> s_false(false);
// Another object made from 1 has the same code and value when built by numberWithChar, so only
// these addresses mark a boolean.
NSNumber* const kCFBooleanTrue = &s_true.value;
NSNumber* const kCFBooleanFalse = &s_false.value;

// The object keeps the objCType pointer itself, so pass a string that outlives the number; the
// calls here pass literals. A new object starts with a count of 0, and the Ref takes the first
// reference.
Ref<NSNumber> NSNumber::Signed(const char* objCType, long long value) {
  Ref<NSNumber> number(new NSNumber(objCType, Storage::Signed));
  number->m_signed = value;
  return number;
}

Ref<NSNumber> NSNumber::Unsigned(const char* objCType, unsigned long long value) {
  Ref<NSNumber> number(new NSNumber(objCType, Storage::Unsigned));
  number->m_unsigned = value;
  return number;
}

Ref<NSNumber> NSNumber::numberWithChar(char value) { return Signed("c", value); }
Ref<NSNumber> NSNumber::numberWithUnsignedChar(unsigned char value) { return Unsigned("C", value); }
Ref<NSNumber> NSNumber::numberWithShort(short value) { return Signed("s", value); }
Ref<NSNumber> NSNumber::numberWithUnsignedShort(unsigned short value) { return Unsigned("S", value); }
Ref<NSNumber> NSNumber::numberWithInt(int value) { return Signed("i", value); }
Ref<NSNumber> NSNumber::numberWithUnsignedInt(unsigned int value) { return Unsigned("I", value); }
// long is 64 bits wide here, so it takes the 64-bit codes, as on 64-bit Apple platforms.
Ref<NSNumber> NSNumber::numberWithLong(long value) { return Signed("q", value); }
Ref<NSNumber> NSNumber::numberWithUnsignedLong(unsigned long value) { return Unsigned("Q", value); }
Ref<NSNumber> NSNumber::numberWithLongLong(long long value) { return Signed("q", value); }
Ref<NSNumber> NSNumber::numberWithUnsignedLongLong(unsigned long long value) {
  return Unsigned("Q", value);
}
Ref<NSNumber> NSNumber::numberWithInteger(long value) { return Signed("q", value); }
Ref<NSNumber> NSNumber::numberWithUnsignedInteger(unsigned long value) { return Unsigned("Q", value); }

Ref<NSNumber> NSNumber::numberWithFloat(float value) {
  Ref<NSNumber> number(new NSNumber("f", Storage::Float));
  number->m_float = value;
  return number;
}

Ref<NSNumber> NSNumber::numberWithDouble(double value) {
  Ref<NSNumber> number(new NSNumber("d", Storage::Double));
  number->m_double = value;
  return number;
}

// No allocation happens here: the Ref wraps a shared object, whose retain and release do nothing.
Ref<NSNumber> NSNumber::numberWithBool(bool value) { return value ? kCFBooleanTrue : kCFBooleanFalse; }

namespace {

template <class T>
T Read(const void* bytes) {
  T value;
  // Copying bytes avoids the alignment and aliasing rules that a pointer cast would have to meet.
  // T must be trivially copyable, and the buffer must hold at least sizeof(T) bytes.
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

Ref<NSNumber> NSNumber::numberWithBytes(const void* bytes, const char* objCType) {
  // The null tests come first because strlen needs a real string. Both "" and "ii" are refused, so
  // the switch may look at the first letter alone.
  if (!bytes || !objCType || std::strlen(objCType) != 1) {
    throw NSException(NSInvalidArgumentException, "numberWithBytes: needs bytes and a one-letter type code");
  }
  switch (objCType[0]) {
    // Read as signed char, the byte 0xFF gives -1 even where plain char is unsigned. The literal
    // code is stored, not the caller's pointer, which may not live long enough.
    case 'c': return Signed("c", Read<signed char>(bytes));
    case 'C': return Unsigned("C", Read<unsigned char>(bytes));
    case 's': return Signed("s", Read<short>(bytes));
    case 'S': return Unsigned("S", Read<unsigned short>(bytes));
    case 'i': return Signed("i", Read<int>(bytes));
    case 'I': return Unsigned("I", Read<unsigned int>(bytes));
    // The "l" and "L" codes mean four bytes here; reading a 64-bit long would run past a four-byte
    // buffer.
    case 'l': return Signed("l", Read<std::int32_t>(bytes));
    case 'L': return Unsigned("L", Read<std::uint32_t>(bytes));
    case 'q': return Signed("q", Read<long long>(bytes));
    case 'Q': return Unsigned("Q", Read<unsigned long long>(bytes));
    case 'f': return numberWithFloat(Read<float>(bytes));
    case 'd': return numberWithDouble(Read<double>(bytes));
    default:
      throw NSException(NSInvalidArgumentException, std::string("numberWithBytes: unknown type code ") + objCType);
  }
}

// Integral narrows these bits to the type asked for: -1.5 truncates to -1, all 64 bits set, which
// an int reads as -1 again.
unsigned long long NSNumber::FloatingToBits(double value) noexcept {
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr double kTwo64 = 18446744073709551616.0;
  // The range is tested before the cast because converting an out-of-range double to an integer is
  // undefined. Both limits are powers of two and so exact as doubles; the upper one is excluded
  // because 2^63 itself does not fit long long. NaN fails every comparison and falls through to 0.
  if (value >= -kTwo63 && value < kTwo63) return static_cast<unsigned long long>(static_cast<long long>(value));
  if (value >= kTwo63 && value < kTwo64) return static_cast<unsigned long long>(value);
  return 0;  // NaN, infinities, out of range
}

float NSNumber::floatValue() const noexcept {
  switch (m_storage) {
    // Large integers may round: 16777217 becomes 16777216 as a float.
    case Storage::Signed: return static_cast<float>(m_signed);
    case Storage::Unsigned: return static_cast<float>(m_unsigned);
    case Storage::Float: return m_float;
    case Storage::Double: return static_cast<float>(m_double);
  }
  return 0;
}

double NSNumber::doubleValue() const noexcept {
  switch (m_storage) {
    case Storage::Signed: return static_cast<double>(m_signed);
    case Storage::Unsigned: return static_cast<double>(m_unsigned);
    case Storage::Float: return m_float;
    case Storage::Double: return m_double;
  }
  return 0;
}

// The stored value is compared without truncation, so 0.5 is true although its intValue is 0. NaN
// is true as well, and -0.0 is false.
bool NSNumber::boolValue() const noexcept {
  switch (m_storage) {
    case Storage::Signed: return m_signed != 0;
    case Storage::Unsigned: return m_unsigned != 0;
    case Storage::Float: return m_float != 0;
    case Storage::Double: return m_double != 0;
  }
  return false;
}

bool NSNumber::isEqualToNumber(const NSNumber* other) const noexcept {
  if (!other) return false;
  const bool floating = m_storage == Storage::Float || m_storage == Storage::Double;
  const bool otherFloating = other->m_storage == Storage::Float || other->m_storage == Storage::Double;
  if (floating || otherFloating) {
    // long double holds every 64-bit integer exactly on this platform.
    auto wide = [](const NSNumber* n) -> long double {
      switch (n->m_storage) {
        case Storage::Signed: return n->m_signed;
        case Storage::Unsigned: return n->m_unsigned;
        case Storage::Float: return n->m_float;
        case Storage::Double: return n->m_double;
      }
      return 0;
    };
    // Widening keeps the exact value of each side, so 0.1 stored as a float does not equal 0.1
    // stored as a double.
    return wide(this) == wide(other);
  }
  const bool sa = m_storage == Storage::Signed, sb = other->m_storage == Storage::Signed;
  if (sa && sb) return m_signed == other->m_signed;
  if (!sa && !sb) return m_unsigned == other->m_unsigned;
  // With one signed and one unsigned side, a plain == would convert -1 to 18446744073709551615 and
  // call the two equal; cmp_equal treats a negative value as unequal to any unsigned one.
  return sa ? std::cmp_equal(m_signed, other->m_unsigned) : std::cmp_equal(m_unsigned, other->m_signed);
}

bool NSNumber::isEqual(const NSObject* other) const {
  // The cast gives null for a null pointer and for an object of another class, so both compare
  // unequal. A shared true equals an "i" number holding 1.
  const auto* number = dynamic_cast<const NSNumber*>(other);
  return number && isEqualToNumber(number);
}

}  // namespace foundation
