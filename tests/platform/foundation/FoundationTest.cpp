/*
 * Pins down how the reference-counted object classes behave: when objects die, what autorelease
 * pools hold, how numbers and strings convert, how collections treat equality and null, and how
 * selectors are checked before a call. Lifetimes are seen from outside, through objects that raise
 * a counter in the test as they are destroyed. That counter is declared before the references and
 * pools that may destroy such objects, because locals die in reverse order. Number factories are
 * tested from a table, one run per row; the other tests build their own objects and share just the
 * immortal constants.
 */
#include "platform/foundation/Foundation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace foundation;

namespace {

// Counts its destructions, so a test can see exactly when an object goes away.
class Tracked : public NSObject {
 public:
  // Keeps a pointer to the test's own counter, so the counter must outlive the object.
  explicit Tracked(int* destroyed) : m_destroyed(destroyed) {}
  ~Tracked() override { ++*m_destroyed; }

 private:
  int* m_destroyed;
};

// A target for the selector test. Take and TakeOther have the same signature, so only their
// identity tells them apart, while TakeDictionary accepts a narrower type. A null argument is
// stored too, so the vector sizes count the calls.
class Recorder : public NSObject {
 public:
  void Take(NSObject* argument) { received.emplace_back(argument); }
  void TakeOther(NSObject* argument) { others.emplace_back(argument); }
  void TakeDictionary(NSDictionary* dictionary) { dictionaries.emplace_back(dictionary); }
  std::vector<Ref<NSObject>> received, others;
  std::vector<Ref<NSDictionary>> dictionaries;
};

}  // namespace

TEST(FoundationObject, LivesWhileReferencedAndReportsItsClass) {
  int destroyed = 0;
  Ref<NSObject> a = make<Tracked>(&destroyed);
  {
    Ref<NSObject> b = a;
    // Two references and nothing more: make leaves no hidden extra count that would keep the
    // object alive after both are gone.
    EXPECT_EQ(a->retainCount(), 2u);
    a = nullptr;
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(b->isKindOfClass<Tracked>());
    EXPECT_TRUE(b->isKindOfClass<NSObject>());
    EXPECT_FALSE(b->isKindOfClass<NSString>());
  }
  EXPECT_EQ(destroyed, 1);

  // Held as a plain NSObject, so the answers must come from the object's real class. A mutable
  // dictionary is a kind of NSDictionary but not a member of exactly that class, and ref_cast
  // gives null where the kind does not fit.
  Ref<NSObject> mutableDictionary = make<NSMutableDictionary>();
  EXPECT_TRUE(mutableDictionary->isKindOfClass<NSDictionary>());
  EXPECT_FALSE(mutableDictionary->isMemberOfClass<NSDictionary>());
  EXPECT_FALSE(make<NSDictionary>()->isKindOfClass<NSMutableDictionary>());
  EXPECT_TRUE(ref_cast<NSDictionary>(mutableDictionary));
  EXPECT_FALSE(ref_cast<NSArray>(mutableDictionary));
}

TEST(FoundationObject, AutoreleasedObjectLivesUntilItsPoolDrains) {
  int destroyed = 0;
  NSAutoreleasePool outer;
  // The temporary reference ends with this statement, so from then on the pool alone keeps the
  // object. Autorelease picks the innermost living pool, which is why the next object goes to
  // inner.
  make<Tracked>(&destroyed)->autorelease();
  {
    NSAutoreleasePool inner;
    make<Tracked>(&destroyed)->autorelease();
    EXPECT_EQ(inner.count(), 1u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);  // only the inner pool's object
  EXPECT_EQ(outer.count(), 1u);
  // Draining by hand releases the objects while the pool itself lives on.
  outer.drain();
  EXPECT_EQ(destroyed, 2);
}

TEST(FoundationObject, DrainCatchesObjectsAutoreleasedByDestructors) {
  // An object whose destructor autoreleases another one into the pool being drained.
  struct Chained : NSObject {
    Chained(int* destroyed, int depth) : destroyed(destroyed), depth(depth) {}
    ~Chained() override {
      ++*destroyed;
      // Adds to the pool while it is being drained. Depth 3 leads to objects of depth 3, 2, 1 and
      // 0, hence 4 destructions; a single pass over what the pool held at the start would stop at
      // 1.
      if (depth > 0) make<Chained>(destroyed, depth - 1)->autorelease();
    }
    int* destroyed;
    int depth;
  };
  int destroyed = 0;
  {
    NSAutoreleasePool pool;
    make<Chained>(&destroyed, 3)->autorelease();
  }
  EXPECT_EQ(destroyed, 4);
}

TEST(FoundationObject, SharedObjectsAreImmortalAndIdentical) {
  EXPECT_EQ(NSNull::null(), NSNull::null());
  {
    // Takes and drops references to the shared objects. If that could destroy them, the checks
    // below would touch freed memory.
    Ref<NSObject> a = NSNull::null(), b = kCFBooleanTrue;
  }
  EXPECT_TRUE(NSNull::null()->isKindOfClass<NSNull>());
  EXPECT_EQ(NSNumber::numberWithBool(true), kCFBooleanTrue);
  EXPECT_EQ(NSNumber::numberWithBool(false), kCFBooleanFalse);
  // The boolean has the same type code as a number made from a char, so the code does not tell
  // true from a character 1. The pointer does, as the checks on one show.
  EXPECT_STREQ(kCFBooleanTrue->objCType(), "c");
  EXPECT_TRUE(kCFBooleanTrue->boolValue());
  EXPECT_FALSE(kCFBooleanFalse->boolValue());
  // A character 1 is a number like the boolean, but not the shared object.
  Ref<NSNumber> one = NSNumber::numberWithChar(1);
  EXPECT_NE(one.get(), kCFBooleanTrue);
  EXPECT_TRUE(one->isEqual(kCFBooleanTrue));
}

// One row of the table. The factory is a plain function pointer, so the number is made inside the
// running test and not while the table is set up.
struct NumberCase {
  const char* label;
  Ref<NSNumber> (*make)();
  const char* objCType;
  long long longLong;
  double doubleValue;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of NumberCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << c.label << " ('" << c.objCType << "', " << c.longLong << ", " << c.doubleValue << ")";
}

class NumberTypes : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTypes, RecordsTheTypeCodeAndReadsBack) {
  const NumberCase& c = GetParam();
  Ref<NSNumber> n = c.make();
  EXPECT_STREQ(n->objCType(), c.objCType);
  EXPECT_EQ(n->longLongValue(), c.longLong);
  EXPECT_DOUBLE_EQ(n->doubleValue(), c.doubleValue);
  // Truth follows the floating value, not the truncated integer. The row labelled integer holds 0
  // and is the one that reads false.
  EXPECT_EQ(n->boolValue(), c.doubleValue != 0);
}

// The unsigned rows use values too big for the signed type of the same width: 200 read as a signed
// char would be -56. The long row reports "q", like long long, and its shift by 40 needs a 64-bit
// long; "l" is reached through numberWithBytes with a 32-bit value. Fractions are cut toward zero,
// so -2.5 reads as -2. Labels become test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Factories, NumberTypes,
    ::testing::Values(
        NumberCase{"char", [] { return NSNumber::numberWithChar(-3); }, "c", -3, -3},
        NumberCase{"uchar", [] { return NSNumber::numberWithUnsignedChar(200); }, "C", 200, 200},
        NumberCase{"short", [] { return NSNumber::numberWithShort(-300); }, "s", -300, -300},
        NumberCase{"ushort", [] { return NSNumber::numberWithUnsignedShort(60000); }, "S", 60000, 60000},
        NumberCase{"int", [] { return NSNumber::numberWithInt(-7); }, "i", -7, -7},
        NumberCase{"uint", [] { return NSNumber::numberWithUnsignedInt(4000000000u); }, "I", 4000000000LL, 4e9},
        NumberCase{"long", [] { return NSNumber::numberWithLong(-1L << 40); }, "q", -1LL << 40, -1099511627776.0},
        NumberCase{"longlong", [] { return NSNumber::numberWithLongLong(1LL << 40); }, "q", 1LL << 40, 1099511627776.0},
        NumberCase{"ulonglong", [] { return NSNumber::numberWithUnsignedLongLong(1ULL << 40); }, "Q", 1LL << 40, 1099511627776.0},
        NumberCase{"integer", [] { return NSNumber::numberWithInteger(0); }, "q", 0, 0},
        NumberCase{"uinteger", [] { return NSNumber::numberWithUnsignedInteger(9); }, "Q", 9, 9},
        NumberCase{"float", [] { return NSNumber::numberWithFloat(-2.5f); }, "f", -2, -2.5},
        NumberCase{"double", [] { return NSNumber::numberWithDouble(7.75); }, "d", 7, 7.75},
        NumberCase{"bytes_l", [] { std::int32_t v = -9; return NSNumber::numberWithBytes(&v, "l"); }, "l", -9, -9}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FoundationNumber, ConversionsBetweenKindsAreDefined) {
  // Narrowing keeps the low bits; floating values that fit no integer read as 0 (no UB).
  EXPECT_EQ(NSNumber::numberWithUnsignedInt(0xFFFFFFFFu)->intValue(), -1);
  // 1 << 32 has just bit 32 set, so its low 32 bits are all zero.
  EXPECT_EQ(NSNumber::numberWithLongLong(1LL << 32)->intValue(), 0);
  EXPECT_EQ(NSNumber::numberWithDouble(-2.9)->intValue(), -2);
  EXPECT_EQ(NSNumber::numberWithDouble(std::nan(""))->longLongValue(), 0);
  EXPECT_EQ(NSNumber::numberWithDouble(1e300)->intValue(), 0);
  // 1.5e19 is above the largest signed 64-bit value, about 9.22e18, but below the unsigned limit
  // of about 1.84e19. A conversion by way of the signed type would lose it.
  EXPECT_EQ(NSNumber::numberWithDouble(1.5e19)->unsignedLongLongValue(), 15000000000000000000ULL);
  EXPECT_FLOAT_EQ(NSNumber::numberWithFloat(0.1f)->floatValue(), 0.1f);
  // NaN compares unequal to zero and so counts as true, while negative zero equals zero and is
  // false.
  EXPECT_TRUE(NSNumber::numberWithDouble(std::nan(""))->boolValue());
  EXPECT_FALSE(NSNumber::numberWithDouble(-0.0)->boolValue());

  EXPECT_TRUE(NSNumber::numberWithInt(5)->isEqual(NSNumber::numberWithDouble(5.0).get()));
  // -1 and the largest unsigned value have the same 64 bits, so equality has to take the sign into
  // account.
  EXPECT_FALSE(NSNumber::numberWithInt(-1)->isEqual(NSNumber::numberWithUnsignedLongLong(~0ULL).get()));
  EXPECT_FALSE(NSNumber::numberWithDouble(std::nan(""))->isEqual(NSNumber::numberWithDouble(std::nan("")).get()));
  std::int32_t v = 1;
  EXPECT_THROW(NSNumber::numberWithBytes(&v, "x"), NSException);
}

TEST(FoundationString, KeepsNulCharactersAndKnowsWhenItHasNoUTF8Form) {
  // The length is given because a string_view made from the literal alone would end at the NUL.
  // The C string form does look like "ab", but equality goes by all five bytes.
  Ref<NSString> withNul = NSString::stringWithBytes(std::string_view("ab\0cd", 5), NSUTF8StringEncoding);
  ASSERT_TRUE(withNul);
  EXPECT_EQ(withNul->bytes(), std::string_view("ab\0cd", 5));
  EXPECT_STREQ(withNul->cStringUsingEncoding(NSUTF8StringEncoding), "ab");
  EXPECT_FALSE(withNul->isEqual(NSString::stringWithUTF8String("ab").get()));

  // Bytes that are not UTF-8 give null, not an exception: 0xFF never occurs in UTF-8, and 0xC3
  // opens a two-byte sequence that is cut short here.
  EXPECT_FALSE(NSString::stringWithUTF8String("\xff\xfe"));
  EXPECT_FALSE(NSString::stringWithCString("\xc3", NSUTF8StringEncoding));
  EXPECT_FALSE(NSString::stringWithCString("abc", 1));  // only UTF-8 is offered
  EXPECT_FALSE(NSString::stringWithUTF8String(nullptr));

  const char16_t pair[] = {u'a', 0xD83D, 0xDE00};  // a, U+1F600
  Ref<NSString> emoji = NSString::stringWithCharacters(pair, 3);
  EXPECT_STREQ(emoji->UTF8String(), "a\xF0\x9F\x98\x80");
  // Length counts UTF-16 units: one for the letter and two for the surrogate pair. There are two
  // characters and five UTF-8 bytes.
  EXPECT_EQ(emoji->length(), 3u);

  const char16_t lone[] = {u'x', 0xD800, u'y'};
  Ref<NSString> broken = NSString::stringWithCharacters(lone, 3);
  // A surrogate without its partner has no UTF-8 form, so the conversion gives null. The string
  // still keeps its three units and can be compared.
  EXPECT_EQ(broken->cStringUsingEncoding(NSUTF8StringEncoding), nullptr);
  EXPECT_EQ(broken->length(), 3u);
  EXPECT_TRUE(broken->isEqual(NSString::stringWithCharacters(lone, 3).get()));

  EXPECT_TRUE("h\xC3\xA9"_ns->isEqual(NSString::stringWithUTF8String("h\xC3\xA9").get()));
  // The literal suffix throws on bad bytes, where stringWithUTF8String returns null.
  EXPECT_THROW("\xff"_ns, NSException);
}

TEST(FoundationArray, EnumerationDetectsChangesAndRemovalIsByEquality) {
  Ref<NSMutableArray> array = make<NSMutableArray>();
  array->addObject("a"_ns);
  array->addObject("b"_ns);
  array->addObject("a"_ns);
  EXPECT_THROW(array->addObject(nullptr), NSException);
  // With three elements, index 3 is the first one out of range.
  EXPECT_THROW(array->objectAtIndex(3), NSException);
  EXPECT_EQ(array->indexOfObject("b"_ns.get()), 1u);

  std::string seen;
  for (const Ref<NSObject>& o : *array) seen += ref_cast<NSString>(o)->UTF8String();
  EXPECT_EQ(seen, "aba");

  // Any change during enumeration is reported, including one at the last element.
  for (bool atLast : {false, true}) {
    std::size_t step = 0;
    // Wrapped in a lambda so that EXPECT_THROW can run the whole loop as one statement.
    auto loop = [&] {
      for (const Ref<NSObject>& o : *array) {
        (void)o;
        // The count is read before the element is added, so with three elements the late case
        // fires at step 3. A loop that merely compared its position with the end could miss that
        // change.
        if (++step == (atLast ? array->count() : 1)) array->addObject("c"_ns);
      }
    };
    EXPECT_THROW(loop(), NSException) << "atLast=" << atLast;
    // Takes out the one "c" added before the throw, so the next round and the removal below start
    // again from "a", "b", "a".
    array->removeObject("c"_ns.get());
  }

  array->removeObject("a"_ns.get());  // every equal object goes
  ASSERT_EQ(array->count(), 1u);
  EXPECT_TRUE(array->objectAtIndex(0)->isEqual("b"_ns.get()));
}

TEST(FoundationDictionary, StoresByKeyBytesAndNullValueRemovesTheKey) {
  Ref<NSMutableDictionary> dictionary = make<NSMutableDictionary>();
  dictionary->setObject(NSNumber::numberWithInt(1), "b"_ns);
  dictionary->setValue("x"_ns, "a"_ns);
  dictionary->setValue(NSNumber::numberWithInt(2), "b"_ns);  // replaces
  EXPECT_THROW(dictionary->setObject(nullptr, "c"_ns), NSException);
  EXPECT_THROW(dictionary->setValue("x"_ns, nullptr), NSException);
  ASSERT_EQ(dictionary->count(), 2u);
  EXPECT_EQ(ref_cast<NSNumber>(dictionary->objectForKey("b"))->intValue(), 2);

  std::string keys;
  // Kept in a named reference because a range-for over *dictionary->allKeys() would, before C++23,
  // drop the temporary array before the first step.
  Ref<NSArray> allKeys = dictionary->allKeys();
  for (const Ref<NSObject>& k : *allKeys) keys += ref_cast<NSString>(k)->UTF8String();
  // The keys come back in sorted order, although "b" was stored first.
  EXPECT_EQ(keys, "ab");

  dictionary->setValue(nullptr, "a"_ns);
  // Removing a key that is not there does nothing. Null removes through setValue alone; setObject
  // threw for it above.
  dictionary->setValue(nullptr, "missing"_ns);
  EXPECT_EQ(dictionary->count(), 1u);
  EXPECT_FALSE(dictionary->objectForKey("a"_ns.get()));

  // A key with a NUL inside is its own key.
  Ref<NSString> nulKey = NSString::stringWithBytes(std::string_view("b\0z", 3), NSUTF8StringEncoding);
  // NSNull is a real object, so unlike a null pointer it makes an entry.
  dictionary->setObject(NSNull::null(), nulKey);
  EXPECT_EQ(dictionary->count(), 2u);
  EXPECT_EQ(dictionary->objectForKey(nulKey.get()).get(), NSNull::null());

  // Values outlive the dictionary when someone keeps them.
  int destroyed = 0;
  Ref<NSObject> kept;
  {
    Ref<NSDictionary> heap(new NSDictionary{{"t"_ns, make<Tracked>(&destroyed)}});
    kept = heap->objectForKey("t");
  }
  EXPECT_EQ(destroyed, 0);
  // The dictionary's reference went with it and no pool holds another, so kept is the sole owner.
  EXPECT_EQ(kept->retainCount(), 1u);
  kept = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(FoundationSelector, IdentityAndPerform) {
  constexpr SEL take = selector<&Recorder::Take>();
  EXPECT_EQ(take, selector<&Recorder::Take>());
  // Both methods have the same type, so the selector must carry which method it names and not just
  // its signature.
  EXPECT_NE(take, selector<&Recorder::TakeOther>());

  Ref<Recorder> recorder = make<Recorder>();
  Ref<NSString> argument = "arg"_ns;
  recorder->performSelector(take, argument.get());
  // Null passes the check of the argument's kind, and the call is still made: the recorder stores
  // one empty entry.
  recorder->performSelector(selector<&Recorder::TakeDictionary>(), nullptr);
  ASSERT_EQ(recorder->received.size(), 1u);
  EXPECT_EQ(recorder->received[0], argument);
  EXPECT_EQ(recorder->dictionaries.size(), 1u);
  EXPECT_TRUE(recorder->respondsToSelector(take));

  // Not the target's method, or not the argument's kind: an exception, never a bad call.
  Ref<NSObject> plain = make<NSArray>();
  EXPECT_FALSE(plain->respondsToSelector(take));
  // The argument is null so that the wrong target is the sole reason to throw. The next line turns
  // this round: the right target with a string where a dictionary is needed.
  EXPECT_THROW(plain->performSelector(take, nullptr), NSException);
  EXPECT_THROW(recorder->performSelector(selector<&Recorder::TakeDictionary>(), argument.get()), NSException);
}
