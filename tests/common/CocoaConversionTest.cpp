/*
 * Checks the conversions between Foundation objects and QXObj values in both directions, first one
 * value at a time through two parameter tables, then for whole dictionaries and maps. The
 * directions are not mirror images: some number types and all containers in the first table come
 * in as nil, while maps go out as nested dictionaries. The dictionary tests also fix what happens
 * to entries already in the target. The last test runs on a small stack, so that recursion over a
 * very deep tree would show up as an overflow.
 */
#include "common/CocoaConversion.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <limits>
#include <string>
#include "tests/support/SmallStack.h"

using namespace foundation;

namespace {

Ref<NotificationInfo> InfoWith(void* data) {
  Ref<NotificationInfo> info = make<NotificationInfo>();
  info->setData(data);
  return info;
}

int g_payload = 0;  // something to point at

// An "a" followed by a low surrogate with no high one before it, which is valid UTF-16 storage but
// has no UTF-8 form. The table expects the whole string to become empty, not just "a".
const char16_t kLoneSurrogate[] = {u'a', 0xDC00};

struct ToValueCase {
  const char* label;
  // A factory, not an object, so that each row creates its object inside the running test and not
  // while the suite is being registered.
  std::function<Ref<NSObject>()> object;
  QXObj expected;
};

// GoogleTest finds this overload by argument type and uses it to show the row when a case fails.
void PrintTo(const ToValueCase& c, std::ostream* os) { *os << c.label << " -> " << c.expected.ToString(); }

class ObjectToValue : public ::testing::TestWithParam<ToValueCase> {};

TEST_P(ObjectToValue, FollowsTheTable) {
  const ToValueCase& c = GetParam();
  // Holding the reference keeps the object alive during the conversion. For the "nil" row it is
  // empty, so the converter receives a null pointer.
  Ref<NSObject> object = c.object();
  QXObj value = NSObjectToQXObj(object.get());
  QXObj expected = c.expected;
  // The kind is checked apart from the value, so a number that arrives with the right value but
  // the wrong width still fails.
  EXPECT_EQ(value.GetType(), expected.GetType());
  EXPECT_TRUE(value == expected) << value.ToString() << " vs " << expected.ToString();
}

// Numbers keep their exact kind, but char, short and 32-bit long have no counterpart and give nil.
// A string ends at its first NUL: the five bytes of "ab\0cd" give "ab". Dictionaries and arrays
// give nil here.
INSTANTIATE_TEST_SUITE_P(
    Table, ObjectToValue,
    ::testing::Values(
        ToValueCase{"nil", [] { return Ref<NSObject>(); }, QXObj()},
        ToValueCase{"null", [] { return Ref<NSObject>(NSNull::null()); }, QXObj()},
        ToValueCase{"int", [] { return NSNumber::numberWithInt(-5); }, QXObj(-5)},
        ToValueCase{"uint", [] { return NSNumber::numberWithUnsignedInt(4000000000u); }, QXObj(4000000000u)},
        ToValueCase{"longlong", [] { return NSNumber::numberWithLongLong(-(1LL << 40)); }, QXObj(-(1LL << 40))},
        ToValueCase{"ulonglong", [] { return NSNumber::numberWithUnsignedLongLong(~0ULL); }, QXObj(~0ULL)},
        ToValueCase{"float", [] { return NSNumber::numberWithFloat(0.1f); }, QXObj(0.1f)},
        ToValueCase{"double", [] { return NSNumber::numberWithDouble(-2.5); }, QXObj(-2.5)},
        ToValueCase{"true", [] { return Ref<NSObject>(kCFBooleanTrue); }, QXObj(true)},
        ToValueCase{"false", [] { return NSNumber::numberWithBool(false); }, QXObj(false)},
        ToValueCase{"char", [] { return NSNumber::numberWithChar(1); }, QXObj()},
        ToValueCase{"short", [] { return NSNumber::numberWithShort(7); }, QXObj()},
        ToValueCase{"long32", [] { std::int32_t v = 7; return NSNumber::numberWithBytes(&v, "l"); }, QXObj()},
        ToValueCase{"string", [] { return "h\xC3\xA9llo world"_ns; }, QXObj("h\xC3\xA9llo world")},
        ToValueCase{"nul_inside", [] { return NSString::stringWithBytes(std::string_view("ab\0cd", 5), NSUTF8StringEncoding); }, QXObj("ab")},
        ToValueCase{"empty_string", [] { return ""_ns; }, QXObj("")},
        ToValueCase{"no_utf8_form", [] { return NSString::stringWithCharacters(kLoneSurrogate, 2); }, QXObj("")},
        ToValueCase{"info", [] { return InfoWith(&g_payload); }, QXObj(static_cast<void*>(&g_payload))},
        ToValueCase{"dictionary", [] { return Ref<NSObject>(new NSDictionary{{"k"_ns, "v"_ns}}); }, QXObj()},
        ToValueCase{"array", [] { return Ref<NSObject>(new NSArray{"v"_ns}); }, QXObj()}),
    [](const auto& info) { return std::string(info.param.label); });

struct ToObjectCase {
  const char* label;
  QXObj value;
  // A check instead of an expected object, because rows differ in what matters: identity, number
  // type, contents, or that there is no object at all.
  std::function<void(const Ref<NSObject>&)> check;
};

void PrintTo(const ToObjectCase& c, std::ostream* os) { *os << c.label << ": " << c.value.ToString(); }

// Builds a check for one number row. The closure keeps only the pointer `type`, so callers must
// pass a string that lives as long as the table, such as a literal. ASSERT_TRUE leaves just the
// closure, before the null reference could be used.
std::function<void(const Ref<NSObject>&)> IsNumber(const char* type, double expected) {
  return [=](const Ref<NSObject>& object) {
    Ref<NSNumber> number = ref_cast<NSNumber>(object);
    ASSERT_TRUE(number);
    EXPECT_STREQ(number->objCType(), type);
    EXPECT_DOUBLE_EQ(number->doubleValue(), expected);
  };
}

// Compares pointers, since NSNull has a single shared instance. An empty reference fails this
// check, which keeps "null object" distinct from "no object".
void IsNull(const Ref<NSObject>& object) { EXPECT_EQ(object.get(), NSNull::null()); }

Map<std::string, QXObj> TwoLevels() {
  Map<std::string, QXObj> inner;
  inner["deep"] = QXObj(3);
  Map<std::string, QXObj> outer;
  outer["inner"] = QXObj(inner);
  outer["s"] = QXObj("x");
  return outer;
}

class ValueToObject : public ::testing::TestWithParam<ToObjectCase> {};

TEST_P(ValueToObject, FollowsTheTable) {
  NSAutoreleasePool pool;
  GetParam().check(QXObjToNSObject(GetParam().value));
}

// Two failures look different here: a nil or wide string gives NSNull, while a string that is not
// UTF-8 gives no object. The map test below depends on the second, because a value without an
// object removes its key.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueToObject,
    ::testing::Values(
        // An int goes out as a word-sized integer.
        ToObjectCase{"int", QXObj(-5), IsNumber("q", -5)},
        ToObjectCase{"uint", QXObj(4000000000u), IsNumber("Q", 4e9)},
        ToObjectCase{"int64", QXObj(-(1LL << 40)), IsNumber("q", -1099511627776.0)},
        ToObjectCase{"float", QXObj(0.5f), IsNumber("f", 0.5)},
        ToObjectCase{"double", QXObj(-2.25), IsNumber("d", -2.25)},
        ToObjectCase{"uint64", QXObj(~0ULL),
                     [](const Ref<NSObject>& o) {
                       EXPECT_STREQ(ref_cast<NSNumber>(o)->objCType(), "Q");
                       // Compared as an integer because a double cannot hold 2^64 - 1; it would
                       // round to 2^64 and hide an error in the low bits.
                       EXPECT_EQ(ref_cast<NSNumber>(o)->unsignedLongLongValue(), ~0ULL);
                     }},
        ToObjectCase{"bool", QXObj(true), [](const Ref<NSObject>& o) { EXPECT_EQ(o.get(), kCFBooleanTrue); }},
        ToObjectCase{"string", QXObj("h\xC3\xA9"),
                     [](const Ref<NSObject>& o) { EXPECT_TRUE(o->isEqual("h\xC3\xA9"_ns.get())); }},
        ToObjectCase{"not_utf8", QXObj("\xff\xfe"), [](const Ref<NSObject>& o) { EXPECT_FALSE(o); }},
        ToObjectCase{"data", QXObj(static_cast<void*>(&g_payload)),
                     [](const Ref<NSObject>& o) {
                       Ref<NotificationInfo> info = ref_cast<NotificationInfo>(o);
                       ASSERT_TRUE(info);
                       EXPECT_EQ(info->Data(), &g_payload);
                     }},
        ToObjectCase{"nil", QXObj(), IsNull},
        ToObjectCase{"wstring", QXObj(L"wide"), IsNull},
        ToObjectCase{"map", QXObj(TwoLevels()),
                     [](const Ref<NSObject>& o) {
                       Ref<NSMutableDictionary> outer = ref_cast<NSMutableDictionary>(o);
                       ASSERT_TRUE(outer);
                       EXPECT_EQ(outer->count(), 2u);
                       Ref<NSDictionary> inner = ref_cast<NSDictionary>(outer->objectForKey("inner"));
                       ASSERT_TRUE(inner);
                       EXPECT_EQ(ref_cast<NSNumber>(inner->objectForKey("deep"))->intValue(), 3);
                     }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DictionaryToMap, ConvertsEachKeyAndKeepsOtherEntries) {
  NSAutoreleasePool pool;
  const char16_t badKey[] = {0xD800};
  // The two last keys are the odd ones: one has a NUL after "cut", kept by the explicit length of
  // 8, and the other is a lone surrogate.
  Ref<NSDictionary> dictionary(new NSDictionary{
      {"name"_ns, "Tavelo"_ns},
      {"big"_ns, NSNumber::numberWithLongLong(1LL << 40)},
      {"none"_ns, NSNull::null()},
      {"nested"_ns, Ref<NSObject>(new NSDictionary{{"k"_ns, "v"_ns}})},
      {NSString::stringWithBytes(std::string_view("cut\0here", 8), NSUTF8StringEncoding), "c"_ns},
      {NSString::stringWithCharacters(badKey, 1), "lone"_ns},
  });
  Map<std::string, QXObj> map;
  // "keep" is absent from the dictionary and must survive; "name" is present in both and must be
  // overwritten.
  map["keep"] = QXObj(1);
  map["name"] = QXObj(2);
  NSDictionaryToMap(dictionary.get(), map);

  // Six dictionary entries plus "keep" make 7, with "name" counted once. The size is read before
  // the lookups below because operator[] adds an absent key; it is also what proves that "none"
  // and "nested" were stored as nil entries.
  EXPECT_EQ(map.size(), 7u);
  EXPECT_EQ(map["keep"].ToInt(), 1);
  EXPECT_EQ(map["name"].ToString(), "Tavelo");
  EXPECT_EQ(map["big"].GetType(), QXObj::TYPE_INT64);
  EXPECT_EQ(map["big"].GetInt64(), 1LL << 40);
  EXPECT_EQ(map["none"].GetType(), QXObj::TYPE_NIL);
  EXPECT_EQ(map["nested"].GetType(), QXObj::TYPE_NIL);  // not converted on the way in
  EXPECT_EQ(map["cut"].ToString(), "c");
  EXPECT_EQ(map[""].ToString(), "lone");  // a key with no UTF-8 form is the empty name

  // Neither an empty nor a null dictionary may clear or extend the map.
  Map<std::string, QXObj> before = map;
  NSDictionaryToMap(make<NSDictionary>().get(), map);
  NSDictionaryToMap(nullptr, map);
  EXPECT_EQ(map.size(), before.size());
}

TEST(MapToDictionary, SetsEachEntryAndRemovesKeysWhoseValueGivesNoObject) {
  NSAutoreleasePool pool;
  Ref<NSMutableDictionary> dictionary = make<NSMutableDictionary>();
  // setObject takes the value first and the key second, so this stores "old" under "a", which the
  // map then replaces.
  dictionary->setObject("old"_ns, "a"_ns);
  dictionary->setObject("stays"_ns, "other"_ns);
  dictionary->setObject("goes"_ns, "bad"_ns);

  Map<std::string, QXObj> map;
  map["a"] = QXObj(1);
  map["bad"] = QXObj("\xc3");  // not UTF-8: no object, so the key is removed
  map["ptr"] = QXObj(static_cast<void*>(&g_payload));
  MapToNSDictionary(map, dictionary.get());

  // "a", "other" and "ptr" remain: one replaced, one untouched, one added, while "bad" is gone.
  EXPECT_EQ(dictionary->count(), 3u);
  EXPECT_TRUE(dictionary->objectForKey("a")->isEqual(NSNumber::numberWithInt(1).get()));
  EXPECT_TRUE(dictionary->objectForKey("other"));
  EXPECT_FALSE(dictionary->objectForKey("bad"));

  // There and back: the data pointer survives, the int comes back as a 64-bit number.
  Map<std::string, QXObj> back;
  NSDictionaryToMap(dictionary.get(), back);
  EXPECT_EQ(back["ptr"].GetType(), QXObj::TYPE_DATA);
  EXPECT_EQ(back["ptr"].GetData(), &g_payload);
  EXPECT_EQ(back["a"].GetType(), QXObj::TYPE_INT64);
}

using test_stack::OnSmallStack;

void ConvertDeepTree();

TEST(MapToDictionary, TreesFarDeeperThanTheStackConvertAndGoAway) {
  OnSmallStack([] { ConvertDeepTree(); });
}

void ConvertDeepTree() {
  // One stack frame per level would overflow long before the bottom of this tree, both in
  // the conversion and in releasing the nested dictionaries afterwards.
  constexpr int kDepth = 50000;
  QXObj tree(Map<std::string, QXObj>{});
  // Walks down by pointer into the tree itself, so each step adds a map inside the previous one
  // without copying what is already built. After the loop, `level` is the map 50000 steps below
  // the root.
  QXObj* level = &tree;
  for (int i = 0; i < kDepth; ++i) {
    (*level->GetMap())["n"] = QXObj(Map<std::string, QXObj>{});
    level = &(*level->GetMap())["n"];
  }
  (*level->GetMap())["leaf"] = QXObj("bottom");
  {
    // The pool is declared before the references, so they are released first and the pool goes
    // last, all still on the small stack.
    NSAutoreleasePool pool;
    Ref<NSObject> converted = QXObjToNSObject(tree);
    int depth = 0;
    Ref<NSObject> at = converted;
    while (Ref<NSDictionary> dictionary = ref_cast<NSDictionary>(at)) {
      // Only the bottom map has no "n", so its absence marks the end, where "leaf" must be found.
      Ref<NSObject> next = dictionary->objectForKey("n");
      if (!next) {
        EXPECT_TRUE(dictionary->objectForKey("leaf")->isEqual(NSString::stringWithCString("bottom", NSUTF8StringEncoding).get()));
        break;
      }
      at = next;
      ++depth;
    }
    // Counts the steps taken along "n", so a level lost or cut off in the conversion gives a
    // smaller number.
    EXPECT_EQ(depth, kDepth);
  }
  // The same through MapToNSDictionary into the caller's dictionary, released at once.
  Ref<NSMutableDictionary> into = make<NSMutableDictionary>();
  MapToNSDictionary(*tree.GetMap(), into.get());
  // The root map holds just "n"; everything else hangs below it.
  EXPECT_EQ(into->count(), 1u);
  into = nullptr;
}

}  // namespace
