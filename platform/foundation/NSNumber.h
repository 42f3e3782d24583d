#pragma once
// NSNull (one shared object) and NSNumber (a number that remembers the C type it was made
// from, as its objCType code), with the two shared boolean objects.

#include "platform/foundation/NSObject.h"

#include <cstdint>

namespace foundation {

class NSNull final : public NSObject {
 public:
  // The one null object; every request for a null object gets this one.
  static NSNull* null() noexcept;

 private:
  template <class T>
  friend union NeverDestroyed;
  constexpr NSNull() noexcept : NSObject(ImmortalTag{}) {}
};

class NSNumber final : public NSObject {
 public:
  // Each factory records the type code of its C type: "c", "C", "s", "S", "i", "I", "q"
  // (long, long long, NSInteger), "Q" (their unsigned forms), "f", "d".
  static Ref<NSNumber> numberWithChar(char value);
  static Ref<NSNumber> numberWithUnsignedChar(unsigned char value);
  static Ref<NSNumber> numberWithShort(short value);
  static Ref<NSNumber> numberWithUnsignedShort(unsigned short value);
  static Ref<NSNumber> numberWithInt(int value);
  static Ref<NSNumber> numberWithUnsignedInt(unsigned int value);
  static Ref<NSNumber> numberWithLong(long value);
  static Ref<NSNumber> numberWithUnsignedLong(unsigned long value);
  static Ref<NSNumber> numberWithLongLong(long long value);
  static Ref<NSNumber> numberWithUnsignedLongLong(unsigned long long value);
  static Ref<NSNumber> numberWithInteger(long value);
  static Ref<NSNumber> numberWithUnsignedInteger(unsigned long value);
  static Ref<NSNumber> numberWithFloat(float value);
  static Ref<NSNumber> numberWithDouble(double value);
  // One of the two shared boolean objects, kCFBooleanTrue or kCFBooleanFalse.
  static Ref<NSNumber> numberWithBool(bool value);
  // A number read from `bytes` as the C type that `objCType` names: one of "c", "C", "s",
  // "S", "i", "I", "l", "L" (32-bit), "q", "Q", "f", "d". Any other code throws
  // NSInvalidArgumentException.
  static Ref<NSNumber> numberWithBytes(const void* bytes, const char* objCType);

  // The type code the number was made with ("c" for the shared booleans).
  const char* objCType() const noexcept { return m_objCType; }

  // The value converted to the asked type as C does it; a floating value that does not fit
  // the integer type asked for (NaN, infinities, out of range) reads as 0.
  char charValue() const noexcept { return Integral<char>(); }
  unsigned char unsignedCharValue() const noexcept { return Integral<unsigned char>(); }
  short shortValue() const noexcept { return Integral<short>(); }
  unsigned short unsignedShortValue() const noexcept { return Integral<unsigned short>(); }
  int intValue() const noexcept { return Integral<int>(); }
  unsigned int unsignedIntValue() const noexcept { return Integral<unsigned int>(); }
  long longValue() const noexcept { return Integral<long>(); }
  unsigned long unsignedLongValue() const noexcept { return Integral<unsigned long>(); }
  long long longLongValue() const noexcept { return Integral<long long>(); }
  unsigned long long unsignedLongLongValue() const noexcept { return Integral<unsigned long long>(); }
  long integerValue() const noexcept { return Integral<long>(); }
  unsigned long unsignedIntegerValue() const noexcept { return Integral<unsigned long>(); }
  float floatValue() const noexcept;
  double doubleValue() const noexcept;
  // Whether the value is not zero.
  bool boolValue() const noexcept;

  // Numeric equality across kinds (5 as "i" equals 5.0 as "d"); NaN equals nothing.
  bool isEqualToNumber(const NSNumber* other) const noexcept;
  bool isEqual(const NSObject* other) const override;

 private:
  enum class Storage { Signed, Unsigned, Float, Double };
  template <class T>
  friend union NeverDestroyed;

  // The shared booleans.
  constexpr explicit NSNumber(bool value) noexcept
      : NSObject(ImmortalTag{}), m_objCType("c"), m_storage(Storage::Signed), m_signed(value ? 1 : 0) {}
  NSNumber(const char* objCType, Storage storage) noexcept
      : m_objCType(objCType), m_storage(storage) {}
  static Ref<NSNumber> Signed(const char* objCType, long long value);
  static Ref<NSNumber> Unsigned(const char* objCType, unsigned long long value);

  template <class T>
  T Integral() const noexcept {
    switch (m_storage) {
      case Storage::Signed: return static_cast<T>(m_signed);
      case Storage::Unsigned: return static_cast<T>(m_unsigned);
      case Storage::Float: return static_cast<T>(FloatingToBits(m_float));
      case Storage::Double: return static_cast<T>(FloatingToBits(m_double));
    }
    return T{};
  }
  // The floating value truncated to a 64-bit integer (two's complement bits), 0 when it
  // fits neither the signed nor the unsigned 64-bit range.
  static unsigned long long FloatingToBits(double value) noexcept;

  // Only the field that m_storage names is used.
  const char* m_objCType;
  Storage m_storage;
  long long m_signed = 0;
  unsigned long long m_unsigned = 0;
  float m_float = 0;
  double m_double = 0;
};

// The two shared boolean numbers; tell them apart from other numbers by identity.
extern NSNumber* const kCFBooleanTrue;
extern NSNumber* const kCFBooleanFalse;

}  // namespace foundation
