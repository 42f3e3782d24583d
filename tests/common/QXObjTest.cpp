/*
 * Pins down how QXObj, a value tagged with its kind, converts, copies, compares and releases what
 * it holds. The To readers convert between kinds and are checked through tables, while the Get
 * readers accept only their own kind and throw NumBaseException otherwise. Map values hold further
 * QXObj values, so they form trees that are copied in depth. Comparing maps can add entries to the
 * left operand, so several tests look at both sides afterwards. Very deep trees are run on a small
 * stack to show that these operations do not recurse.
 */
#include "common/QXObj.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include "tests/support/SmallStack.h"

namespace {

using ValueMap = Map<std::string, QXObj>;

// A map value holding `entries`, for building nested trees in one expression.
QXObj MapOf(std::initializer_list<std::pair<const std::string, QXObj>> entries) {
  // An empty list gives a map value without entries, which is a different thing from an empty
  // QXObj.
  return QXObj(ValueMap(entries));
}

TEST(QXObjKinds, ConstructorsSetKind) {
  int target = 0;
  struct Case {
    QXObj value;
    QXObj::Type type;
  } cases[] = {
      {QXObj(), QXObj::TYPE_NIL},
      {QXObj(1), QXObj::TYPE_INT},
      {QXObj(1u), QXObj::TYPE_UINT},
      {QXObj(1LL), QXObj::TYPE_INT64},
      {QXObj(1ULL), QXObj::TYPE_UINT64},
      {QXObj(1.0f), QXObj::TYPE_FLOAT},
      {QXObj(1.0), QXObj::TYPE_DOUBLE},
      {QXObj("x"), QXObj::TYPE_STRING},
      {QXObj(static_cast<void*>(&target)), QXObj::TYPE_DATA},
      {QXObj(true), QXObj::TYPE_BOOL},
      {QXObj(ValueMap{}), QXObj::TYPE_MAP},
      {QXObj(L"w"), QXObj::TYPE_WSTRING},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.GetType(), c.type) << static_cast<int>(c.type);
  // Pins the number as well as the name, so a change that shifts this enumerator fails here.
  EXPECT_EQ(static_cast<int>(QXObj::TYPE_WSTRING), 11);
}

TEST(QXObjNil, DefaultValueIsEmptyAndRejectsTypedReads) {
  QXObj value;
  EXPECT_EQ(value.GetType(), QXObj::TYPE_NIL);
  EXPECT_EQ(value.ToString(), "(nil)");
  EXPECT_TRUE(value == QXObj::Nil);
  EXPECT_FALSE(value != QXObj::Nil);
  EXPECT_THROW(value.ToInt(), NumBaseException);
  EXPECT_THROW(value.ToBool(), NumBaseException);
  EXPECT_THROW(value.GetMap(), NumBaseException);
  EXPECT_EQ(QXObj::Nil.GetType(), QXObj::TYPE_NIL);
}

TEST(QXObjReads, WrongKindThrowsAndLeavesValueUnchanged) {
  int target = 0;
  QXObj data(static_cast<void*>(&target));
  QXObj map = MapOf({{"k", QXObj(1)}});
  QXObj wide(L"abc");
  // The loop goes through pointers, so the checks after it see the very objects whose reads failed
  // and not copies of them.
  for (QXObj* v : {&data, &map, &wide}) {
    EXPECT_THROW(v->ToInt(), NumBaseException);
    EXPECT_THROW(v->ToBool(), NumBaseException);
  }
  for (QXObj v : {QXObj(1), QXObj("s"), QXObj(true), QXObj(2.0)}) {
    EXPECT_THROW(v.GetMap(), NumBaseException);
  }
  EXPECT_EQ(map.GetMap()->size(), 1u);
  EXPECT_EQ((*map.GetMap())["k"].ToInt(), 1);
  // The exception carries no text of its own.
  try {
    data.ToInt();
    FAIL();
  } catch (const NumBaseException& e) {
    // The text of std::exception differs between standard libraries, so it is compared with a
    // fresh one instead of a literal.
    EXPECT_STREQ(e.what(), std::exception().what());
  }
}

// Integers keep their low 32 bits: UINT_MAX gives -1 and (1LL << 32) + 5 gives 5. Doubles lose
// their fraction toward zero, so -2.9 gives -2; 3000000000.0 wraps to -1294967296, while NaN, the
// infinities and 1e300 give 0. Text is read as a decimal number after leading blanks and stops at
// the first other character, so "0x10" gives 0, and "4294967297", which is 2^32 + 1, gives 1.
TEST(QXObjReads, ToIntTable) {
  struct Case {
    QXObj value;
    int expected;
  } cases[] = {
      {QXObj(-7), -7},
      {QXObj(UINT_MAX), -1},
      {QXObj(0x80000000u), INT_MIN},
      {QXObj(1LL << 32), 0},
      {QXObj((1LL << 32) + 5), 5},
      {QXObj(-3LL), -3},
      {QXObj((1ULL << 32) | 0xffffffffULL), -1},
      {QXObj(-2.9), -2},
      {QXObj(2.9f), 2},
      {QXObj(3000000000.0), static_cast<int>(static_cast<std::uint32_t>(3000000000ULL))},
      {QXObj(std::nan("")), 0},
      {QXObj(std::numeric_limits<double>::infinity()), 0},
      {QXObj(-std::numeric_limits<double>::infinity()), 0},
      {QXObj(1e300), 0},
      {QXObj(std::numeric_limits<float>::quiet_NaN()), 0},
      {QXObj(true), 1},
      {QXObj(false), 0},
      {QXObj("12abc"), 12},
      {QXObj("abc"), 0},
      {QXObj("0x10"), 0},
      {QXObj("  -5"), -5},
      {QXObj(""), 0},
      {QXObj("4294967297"), 1},
  };
  // Index 9 is the 3000000000.0 row, and this confirms that its expected value really is the
  // wrapped, negative one. A row inserted above it would shift the index.
  EXPECT_LT(cases[9].expected, 0);
  for (const Case& c : cases) EXPECT_EQ(c.value.ToInt(), c.expected) << c.value.ToString();
}

// Text is true when it spells true as in "TRUE" or "True", or when it starts with a non-zero
// number, as "2", "-1" and " 7" do. A blank before or after the word defeats the spelling. Numbers
// are tested in full: 1LL << 32 is true here although ToInt gives 0 for it. NaN is true because it
// does not equal zero, and -0.0 is false because it does.
TEST(QXObjReads, ToBoolTable) {
  struct Case {
    QXObj value;
    bool expected;
  } cases[] = {
      {QXObj("TRUE"), true},   {QXObj("True"), true},   {QXObj("1"), true},
      {QXObj("2"), true},      {QXObj("-1"), true},     {QXObj(" 7"), true},
      {QXObj("false"), false}, {QXObj("FALSE"), false}, {QXObj("0"), false},
      {QXObj(""), false},      {QXObj("yes"), false},   {QXObj(" true"), false},
      {QXObj("fAlSe"), false}, {QXObj("true "), false},
      {QXObj(0), false},       {QXObj(-1), true},       {QXObj(0u), false},
      {QXObj(1LL << 32), true}, {QXObj(0ULL), false},   {QXObj(0.0), false},
      {QXObj(-0.0), false},    {QXObj(std::nan("")), true}, {QXObj(0.5f), true},
      {QXObj(true), true},     {QXObj(false), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.ToBool(), c.expected) << c.value.ToString();
}

TEST(QXObjReads, ToStringTable) {
  int target = 0;
  void* pointer = &target;
  struct Case {
    QXObj value;
    std::string expected;
  } cases[] = {
      {QXObj(), "(nil)"},
      {QXObj(-42), "-42"},
      {QXObj(UINT_MAX), "4294967295"},
      {QXObj(LLONG_MIN), "-9223372036854775808"},
      {QXObj(ULLONG_MAX), "18446744073709551615"},
      {QXObj(0.1f), "0.1"},
      {QXObj(1.0), "1"},
      {QXObj(1000000.0), "1e+06"},
      {QXObj(123456789.0), "1.23457e+08"},
      {QXObj(0.0001), "0.0001"},
      {QXObj(std::numeric_limits<double>::infinity()), "inf"},
      {QXObj(-std::numeric_limits<float>::infinity()), "-inf"},
      {QXObj(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {QXObj(-2.5e-10f), "-2.5e-10"},
      {QXObj("a text with spaces "), "a text with spaces "},
      {QXObj(pointer),
       std::to_string(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer)))},
      {QXObj(true), "true"},
      {QXObj(false), "false"},
      {MapOf({{"k", QXObj(1)}}), ""},
      {QXObj(L"wide"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.ToString(), c.expected);
}

TEST(QXObjCopy, StringCopySurvivesTheSource) {
  // The source is on the heap so that it can be destroyed before the copies are read. A copy that
  // shared its buffer would then read freed memory.
  auto* source = new QXObj("hello");
  QXObj copy(*source);
  QXObj assigned;
  assigned = *source;
  delete source;
  EXPECT_EQ(copy.ToString(), "hello");
  EXPECT_EQ(assigned.ToString(), "hello");

  auto* wide = new QXObj(L"wide");
  QXObj wideCopy(*wide);
  delete wide;
  // ToString is empty for wide text, so the copy can only be checked by comparing it with a fresh
  // value.
  QXObj expected(L"wide");
  EXPECT_TRUE(wideCopy == expected);
}

// Covers three ways to copy a tree: copy construction, assignment and construction from a plain
// map. Each result, or its source, is then changed at the nested level, where a copy of only the
// top map would show through.
TEST(QXObjCopy, NestedMapsAreIndependent) {
  QXObj source = MapOf({{"a", QXObj("1")}, {"inner", MapOf({{"b", QXObj("2")}})}});
  QXObj copy(source);
  QXObj assigned;
  assigned = source;
  ValueMap plain{{"x", MapOf({{"y", QXObj(3)}})}};
  QXObj fromMap(plain);

  (*copy.GetMap())["a"] = QXObj("changed");
  (*(*copy.GetMap())["inner"].GetMap())["b"] = QXObj("changed");
  (*(*assigned.GetMap())["inner"].GetMap())["new"] = QXObj(1);
  (*plain["x"].GetMap())["y"] = QXObj(4);

  EXPECT_EQ((*source.GetMap())["a"].ToString(), "1");
  const QXObj& inner = source.GetMap()->at("inner");
  // The key "new" was added to the inner map of the assigned copy only, so the source's inner map
  // still has its single entry.
  EXPECT_EQ(inner.GetMap()->size(), 1u);
  EXPECT_EQ(inner.GetMap()->at("b").ToString(), "2");
  EXPECT_EQ(fromMap.GetMap()->at("x").GetMap()->at("y").ToInt(), 3);
}

TEST(QXObjCopy, DataPointerIsSharedNeverReleased) {
  // ASan reports a stack pointer handed to free(); none must be.
  int target = 5;
  {
    // The address points at a stack variable, so QXObj may carry it but not free it. Copies hold
    // the same address, and none of the three destructors touches the target.
    QXObj a(static_cast<void*>(&target));
    QXObj b(a);
    QXObj c;
    c = b;
    QXObj expected(static_cast<void*>(&target));
    EXPECT_TRUE(c == expected);
  }
  EXPECT_EQ(target, 5);
}

TEST(QXObjAssign, ReplacesKindAndComparesFresh) {
  // The old payload has a bit set far above those a bool uses. If the assignment left it behind,
  // the bitwise comparison with a fresh true value would fail.
  QXObj value(1LL << 40);
  value = QXObj(true);
  EXPECT_EQ(value.GetType(), QXObj::TYPE_BOOL);
  QXObj fresh(true);
  EXPECT_TRUE(value == fresh);

  QXObj text("text");
  // Going from text to a number gives up the old string, and the value must then read purely as
  // the new kind.
  text = QXObj(7);
  EXPECT_EQ(text.ToInt(), 7);
  text = QXObj();
  EXPECT_TRUE(text == QXObj::Nil);
}

TEST(QXObjAssign, SelfAssignmentKeepsValue) {
  QXObj text("same");
  QXObj& alias = text;
  // Source and target are the same object, so releasing the old text before copying it would lose
  // the value.
  text = alias;
  EXPECT_EQ(text.ToString(), "same");

  QXObj map = MapOf({{"k", QXObj("v")}});
  QXObj& mapAlias = map;
  map = mapAlias;
  EXPECT_EQ(map.GetMap()->at("k").ToString(), "v");
}

TEST(QXObjAssign, FromValueInsideOwnNestedMap) {
  QXObj tree = MapOf({{"child", MapOf({{"leaf", QXObj("deep")}})}, {"other", QXObj(1)}});
  // The right-hand side lives inside the map that this assignment replaces. It must be copied in
  // full before the old tree is released, or the source would vanish during the copy.
  tree = (*tree.GetMap())["child"];
  ASSERT_EQ(tree.GetType(), QXObj::TYPE_MAP);
  EXPECT_EQ(tree.GetMap()->size(), 1u);
  EXPECT_EQ(tree.GetMap()->at("leaf").ToString(), "deep");

  QXObj holder = MapOf({{"s", QXObj("inner text")}});
  holder = (*holder.GetMap())["s"];
  EXPECT_EQ(holder.ToString(), "inner text");
}

TEST(QXObjEquality, ScalarsCompareKindAndBits) {
  // Values of different kinds are unequal even when they mean the same number, as 1 and 1u do.
  // Floating values compare by their bits and not by arithmetic: 0.0 and -0.0 differ in the sign
  // bit and are unequal, while two NaNs with the same bits are equal.
  struct Case {
    QXObj left;
    QXObj right;
    bool equal;
  } cases[] = {
      {QXObj(1), QXObj(1), true},
      {QXObj(1), QXObj(1u), false},
      {QXObj(1), QXObj(1LL), false},
      {QXObj(1), QXObj(2), false},
      {QXObj(0.0), QXObj(-0.0), false},
      {QXObj(std::nan("")), QXObj(std::nan("")), true},
      {QXObj("abc"), QXObj("abc"), true},
      {QXObj("abc"), QXObj("abd"), false},
      {QXObj("abc"), QXObj(true), false},
      {QXObj(L"abc"), QXObj(L"abc"), true},
      {QXObj(L"abc"), QXObj(L"ab"), false},
      {QXObj(true), QXObj(true), true},
      {QXObj(true), QXObj(false), false},
      {QXObj(), QXObj(), true},
      {QXObj(), QXObj(0), false},
  };
  // The cases are not const, since comparing may write to the left operand.
  for (Case& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << c.left.ToString() << " vs " << c.right.ToString();
    EXPECT_EQ(c.left != c.right, !c.equal);
  }
}

// Comparison walks the keys of the right side and looks each one up on the left, inserting an
// empty value where it is missing. With {key: 1} on the left and {} on the right there is nothing
// to check, so they are equal. The other way round, key is added to the left as an empty value,
// which differs from 1.
TEST(QXObjEquality, MapWalkIsAsymmetricAndFillsLeft) {
  QXObj withEntry = MapOf({{"key", QXObj(1)}});
  QXObj empty = MapOf({});
  EXPECT_TRUE(withEntry == empty);
  EXPECT_EQ(withEntry.GetMap()->size(), 1u);

  EXPECT_FALSE(empty == withEntry);
  ASSERT_EQ(empty.GetMap()->size(), 1u);
  EXPECT_EQ(empty.GetMap()->at("key").GetType(), QXObj::TYPE_NIL);

  // A fresh map is needed because the comparison above left an entry in the earlier one. The
  // insertion happens under != as well.
  QXObj emptyAgain = MapOf({});
  EXPECT_TRUE(emptyAgain != withEntry);
}

TEST(QXObjEquality, NestedMapsCompareDeeply) {
  QXObj a = MapOf({{"s", MapOf({{"x", QXObj("1")}, {"y", QXObj("2")}})}});
  QXObj same = MapOf({{"s", MapOf({{"x", QXObj("1")}, {"y", QXObj("2")}})}});
  QXObj differs = MapOf({{"s", MapOf({{"x", QXObj("1")}, {"y", QXObj("3")}})}});
  EXPECT_TRUE(a == same);
  EXPECT_TRUE(a != differs);
  // A right-hand entry holding an empty value matches a missing left key, which it adds.
  QXObj left = MapOf({});
  QXObj right = MapOf({{"gone", QXObj()}});
  // The missing key is added to the left as an empty value, which equals the empty value on the
  // right, so the maps match.
  EXPECT_TRUE(left == right);
  EXPECT_EQ(left.GetMap()->count("gone"), 1u);
}

TEST(QXObjMap, IndexInsertsEmptyAndIteratesInByteOrder) {
  ValueMap map;
  map["b"] = QXObj(2);
  map["B"] = QXObj(1);
  map["a"] = QXObj(3);
  // Reading a missing key through the index operator inserts it, which brings the size to 4. Use
  // at or count where the map must not change.
  EXPECT_TRUE(map["missing"] == QXObj::Nil);
  EXPECT_EQ(map.size(), 4u);
  std::string order;
  for (const auto& [key, value] : map) order += key;
  // Upper-case letters have smaller byte values than lower-case ones, so "B" comes before "a" and
  // "b", and "missing" is last.
  EXPECT_EQ(order, "Bab" + std::string("missing"));
}

}  // namespace

namespace {

TEST(QXObjPayload, TypedReadersReturnOwnKindOnly) {
  int target = 0;
  // The checks below pick values by position, so the order of this array must not change.
  QXObj values[] = {QXObj(-1), QXObj(7u), QXObj(-8LL), QXObj(9ULL), QXObj(0.5f), QXObj(2.5),
                    QXObj("s"), QXObj(static_cast<void*>(&target)), QXObj(true)};
  EXPECT_EQ(values[0].GetInt(), -1);
  EXPECT_EQ(values[1].GetUInt(), 7u);
  EXPECT_EQ(values[2].GetInt64(), -8LL);
  EXPECT_EQ(values[3].GetUInt64(), 9ULL);
  EXPECT_EQ(values[4].GetFloat(), 0.5f);
  EXPECT_EQ(values[5].GetDouble(), 2.5);
  EXPECT_STREQ(values[6].GetString(), "s");
  EXPECT_EQ(values[7].GetData(), &target);
  EXPECT_TRUE(values[8].GetBool());
  // Every reader rejects every other kind, the empty value included.
  QXObj empty;
  for (QXObj* v : {&values[1], &empty}) EXPECT_THROW(v->GetInt(), NumBaseException);
  for (QXObj* v : {&values[0], &empty}) EXPECT_THROW(v->GetUInt(), NumBaseException);
  // Close kinds are refused too: -1 held as an int and 9 held as an unsigned 64-bit value would
  // both fit, yet GetInt64 converts neither.
  for (QXObj* v : {&values[0], &values[3]}) EXPECT_THROW(v->GetInt64(), NumBaseException);
  for (QXObj* v : {&values[2], &empty}) EXPECT_THROW(v->GetUInt64(), NumBaseException);
  for (QXObj* v : {&values[5], &empty}) EXPECT_THROW(v->GetFloat(), NumBaseException);
  for (QXObj* v : {&values[4], &empty}) EXPECT_THROW(v->GetDouble(), NumBaseException);
  for (QXObj* v : {&values[7], &empty}) EXPECT_THROW(v->GetString(), NumBaseException);
  for (QXObj* v : {&values[6], &empty}) EXPECT_THROW(v->GetData(), NumBaseException);
  for (QXObj* v : {&values[0], &empty}) EXPECT_THROW(v->GetBool(), NumBaseException);
}

}  // namespace

namespace {

// A chain of maps `depth` levels deep, each holding "n" (the next level) and "v" (its level
// as text). Built top-down in place, so building it does not copy.
QXObj DeepChain(int depth) {
  QXObj root = MapOf({});
  QXObj* level = &root;
  // For a depth of 2 the result is {v: "0", n: {v: "1", n: {}}}, so the innermost map is empty and
  // has no "n".
  for (int i = 0; i < depth; ++i) {
    ValueMap& map = *level->GetMap();
    map["v"] = QXObj(std::to_string(i).c_str());
    // The next level is stored while still empty and filled in the following round. Storing a
    // finished subtree here would copy it again at each level.
    map["n"] = MapOf({});
    level = &map["n"];
  }
  return root;
}

// Follows "n" down to the first map that lacks it and returns a reference into the tree, so
// callers can change the bottom in place. The test uses count, because the index operator would
// add the missing key and the walk would not end.
QXObj& Deepest(QXObj& root) {
  QXObj* level = &root;
  while (level->GetMap()->count("n")) level = &level->GetMap()->at("n");
  return *level;
}

using test_stack::OnSmallStack;

void DeepTreeOperations();

// Far deeper than a small stack could follow one frame per level: copying, comparing and
// destroying such a tree must not recurse.
constexpr int kVeryDeep = 50000;

TEST(QXObjDeepTrees, CopyCompareAssignAndDestroyWithoutRecursion) {
  // The trees are created and destroyed inside the call, so their destructors run on the small
  // stack as well.
  OnSmallStack([] { DeepTreeOperations(); });
}

void DeepTreeOperations() {
  QXObj tree = DeepChain(kVeryDeep);
  {
    QXObj copy(tree);
    EXPECT_TRUE(copy == tree);
    // The copy is independent at the bottom too.
    (*Deepest(copy).GetMap())["leaf"] = QXObj("changed");
    // The left side has no "leaf" at the bottom, gains an empty one and finds that it differs from
    // "changed".
    EXPECT_FALSE(tree == copy);
    // The walk reached the bottom and looked "leaf" up on the left, adding it empty.
    EXPECT_EQ(Deepest(tree).GetMap()->at("leaf").GetType(), QXObj::TYPE_NIL);
    // Both sides now hold "leaf", but "changed" still differs from the empty value, so the walk
    // has to reach the bottom again.
    EXPECT_TRUE(copy != tree);
  }
  QXObj assigned(1);
  // An int value takes over a deep tree, so assignment has to copy without recursion as well.
  assigned = tree;
  EXPECT_TRUE(assigned == tree);
  QXObj fromMap(*tree.GetMap());
  EXPECT_TRUE(fromMap == tree);
  // Replacing a deep tree releases it; so do the destructors at the end of the scope.
  assigned = QXObj("small");
  EXPECT_STREQ(assigned.GetString(), "small");
}

TEST(QXObjDeepTrees, FirstDifferenceStopsTheWalkInKeyOrder) {
  // Right: {a: {x: empty}, b: 2, c: 3}; left differs at b. The walk enters a (where the left
  // gains x), then looks at b and stops there: c is never looked up, so the left lacks it.
  QXObj left = MapOf({{"a", MapOf({})}, {"b", QXObj(9)}});
  QXObj right = MapOf({{"a", MapOf({{"x", QXObj()}})}, {"b", QXObj(2)}, {"c", QXObj(3)}});
  EXPECT_FALSE(left == right);
  // The added x is empty on both sides and therefore equal, so the walk went on to b, where 9
  // against 2 ended it.
  EXPECT_EQ(left.GetMap()->at("a").GetMap()->count("x"), 1u);
  EXPECT_EQ(left.GetMap()->count("c"), 0u);
}

}  // namespace
