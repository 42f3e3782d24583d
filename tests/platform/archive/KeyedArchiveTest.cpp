// The keyed-archive layer on its own: real archives written by the platform, generic
// decoding of its classes, the registry, and the writer.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/FeatureSetKey.h"
#include "common/FunConfigReaderArchive.h"
#include "platform/archive/KeyedArchive.h"
#include "tests/support/ArchiveTestSupport.h"

namespace {

using namespace platform::archive;

// Decodes the named keys of an object of a test class and keeps them.
class Captured : public ArchivedObject {
 public:
  // Inside the initializer's parentheses the name values means the parameter, which hides the
  // member of the same name. The tests give the chain as the class itself first and its ancestor
  // after it, as in {"TestDummy", "NSObject"}.
  Captured(std::vector<std::string> chain, std::map<std::string, Value> values)
      : m_chain(std::move(chain)), values(std::move(values)) {}
  std::vector<std::string> ClassChain() const override { return m_chain; }
  // Writes each value as an object, plain booleans and numbers included, so that RegisterCapture
  // can read each key back with decodeObjectForKey, whatever its kind. The map yields its keys in
  // sorted order, not in the order the test listed them.
  void EncodeWithCoder(KeyedEncoder& coder) const override {
    for (const auto& [key, value] : values) coder.encodeObject(value, key);
  }
  std::vector<std::string> m_chain;
  std::map<std::string, Value> values;
};

// Teaches the registry to turn className into a Captured holding just the listed keys. The lambda
// copies the name and the keys, because it runs later, during Decode, when these parameters are
// gone.
void RegisterCapture(DecoderRegistry& registry, const std::string& className,
                     std::vector<std::string> keys) {
  registry.Register(className, [className, keys](KeyedDecoder& coder) {
    std::map<std::string, Value> values;
    for (const auto& key : keys) {
      // EXPECT rather than ASSERT: the lambda returns a value, and ASSERT leaves with a bare
      // return, which would not compile. The check also tells a key that is absent from one
      // archived as null.
      EXPECT_TRUE(coder.containsValueForKey(key)) << key;
      values[key] = coder.decodeObjectForKey(key);
    }
    // The chain is rebuilt with NSObject as the sole ancestor, even for NSMutableAttributedString.
    // Tests that use this read the values and not the chain.
    return std::make_shared<Captured>(std::vector<std::string>{className, "NSObject"}, values);
  });
}

// A file that cannot be opened gives an empty vector and no error here. Binary mode matters
// because most of the archives are binary property lists.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives a marker text for any other kind, so that a wrong kind shows as a failed comparison
// instead of a string() call on something that holds no string.
std::string Str(const Value& value) {
  return value.kind() == Value::Kind::String ? value.string() : "<not a string>";
}

// Common ground for tests on the fixture files. Open and DecodeRoot report failures with EXPECT
// and then return null or an empty value, so the callers assert on the result before they go
// deeper.
class PlatformArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    // The archives are part of the tests: a missing folder is a broken checkout.
    ASSERT_TRUE(std::filesystem::is_directory(archive_test::FixtureDir()))
        << "fixture folder " << archive_test::FixtureDir() << " is missing";
  }
  // The bytes go into the fixture so that they are still there once this returns. The next call
  // overwrites them, which is why the tests let one unarchiver go out of scope before they open
  // another.
  std::unique_ptr<KeyedUnarchiver> Open(const std::string& name) {
    m_bytes = ReadFile(archive_test::FixtureDir() / name);
    std::string error;
    auto unarchiver = KeyedUnarchiver::Open(m_bytes, m_registry, error);
    EXPECT_TRUE(unarchiver) << name << ": " << error;
    return unarchiver;
  }
  // Two steps: find the object filed under "root", then decode what it refers to. It suits
  // archives that must decode; tests expecting a failure call the two steps themselves, since here
  // an error counts as a test failure.
  Value DecodeRoot(KeyedUnarchiver& unarchiver) {
    std::string error;
    auto root = unarchiver.TopObject("root", error);
    EXPECT_TRUE(root) << error;
    if (!root) return Value();
    auto value = unarchiver.Decode(*root, error);
    EXPECT_TRUE(value) << error;
    return value.value_or(Value());
  }
  // Starts empty in each test, as gtest builds a new fixture for each one. Within a test,
  // registrations stay for the blocks and loop rounds that follow.
  DecoderRegistry m_registry;
  std::vector<uint8_t> m_bytes;
};

// None of them is a feature-set archive; each is read and named for what it is.
TEST_F(PlatformArchives, AreReportedForWhatTheyHold) {
  // Pairs a file with the reason expected in parentheses. Both archives whose root is an array get
  // past the first check and fail at element 0; the circular one is refused for that element's
  // class, not for its cycle.
  const std::pair<const char*, const char*> cases[] = {
      {"kiler129-objectWithSingleProp.bin.plist", "the root object is a TestDummy, not an array"},
      {"kiler129-objectWithSingleProp.xml.plist", "the root object is a TestDummy, not an array"},
      {"kiler129-scalarTypes.bin.plist", "the root object is a TestDummy, not an array"},
      {"kiler129-scalarTypes.xml.plist", "the root object is a TestDummy, not an array"},
      {"kiler129-collections.bin.plist", "the root object is a TestDummy, not an array"},
      {"kiler129-collections.xml.plist", "the root object is a TestDummy, not an array"},
      {"mw235-simpleArray.bplist", "element 0 of the root array is a string, not a FunConfigReader"},
      {"mw235-nsData.bplist", "the root object is an NSMutableData, not an array"},
      {"mw235-note.bplist", "the root object is a Note, not an array"},
      {"mw235-circularReference.bplist",
       "element 0 of the root array is an NSMutableArray, not a FunConfigReader"},
      {"swiftcorelibs-macOS-10.14-NSMutableAttributedString.bplist",
       "the root object is an NSMutableAttributedString, not an array"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    // The fixture's registry plays no part here, so TestDummy and Note are named in the messages
    // although this test registers no decoder for them.
    const auto result = ReadFeatureSetFile((archive_test::FixtureDir() / name).string(), FeatureSetKey());
    EXPECT_FALSE(result.reader);
    EXPECT_EQ(result.error, std::string("not a feature-set archive (") + expected + ")");
  }
}

// The same five values are stored once as a binary and once as an XML property list. One
// registration and one set of expectations serve both, so a difference between the two readers
// fails under the name of its file.
TEST_F(PlatformArchives, CustomClassesDecodeThroughTheRegistryInBothForms) {
  RegisterCapture(m_registry, "TestDummy", {"typeInt", "typeString", "typeBool", "data", "typeFloat"});
  for (const char* name : {"kiler129-scalarTypes.bin.plist", "kiler129-scalarTypes.xml.plist"}) {
    SCOPED_TRACE(name);
    auto unarchiver = Open(name);
    ASSERT_TRUE(unarchiver);
    const Value root = DecodeRoot(*unarchiver);
    ASSERT_EQ(root.kind(), Value::Kind::Object);
    // The cast to a reference throws if the registry built some other type, and gtest reports that
    // as a failure. The values belong to the decoded object, so root must stay alive while they
    // are read.
    const auto& values = dynamic_cast<Captured&>(*root.object()).values;
    // RegisterCapture stores an entry for each requested key, even one the archive lacks, so at()
    // finds it.
    EXPECT_EQ(values.at("typeInt").integer(), 42u);
    EXPECT_EQ(values.at("typeString").string(), "foo bar");
    EXPECT_TRUE(values.at("typeBool").boolean());
    EXPECT_EQ(values.at("data").data(), archive_test::Bytes("foobar"));
    // The value must come back with double precision: 3.14 rounded to a float is about 3.1400001,
    // far outside the few units in the last place allowed here.
    EXPECT_DOUBLE_EQ(values.at("typeFloat").real(), 3.14);
  }
}

TEST_F(PlatformArchives, CollectionsAndSharedObjects) {
  RegisterCapture(m_registry, "TestDummy", {"arrayOfStrings", "arrayOfInts", "dictionary"});
  for (const char* name : {"kiler129-collections.bin.plist", "kiler129-collections.xml.plist"}) {
    SCOPED_TRACE(name);
    auto unarchiver = Open(name);
    ASSERT_TRUE(unarchiver);
    const Value root = DecodeRoot(*unarchiver);
    ASSERT_EQ(root.kind(), Value::Kind::Object);
    const auto& values = dynamic_cast<Captured&>(*root.object()).values;
    const auto& strings = values.at("arrayOfStrings").array();
    ASSERT_EQ(strings.size(), 3u);
    // Joining the three texts checks their contents and their order at once; the size assertion
    // above keeps the indexes in range.
    EXPECT_EQ(Str(strings[0]) + Str(strings[1]) + Str(strings[2]), "foobarbaz");
    ASSERT_EQ(values.at("arrayOfInts").array().size(), 3u);
    EXPECT_EQ(values.at("arrayOfInts").array()[2].integer(), 3u);
    const auto& dictionary = values.at("dictionary").dictionary();
    ASSERT_EQ(dictionary.size(), 2u);
    EXPECT_EQ(Str(dictionary.at("baz")), "aaa");
    EXPECT_EQ(Str(dictionary.at("foo")), "bar");
    // The dictionary's "bar" and the array's "bar" are one archived object, decoded once.
    EXPECT_EQ(&dictionary.at("foo").string(), &strings[1].string());
  }
}

// The blocks share one registry but each opens its own archive. The last block depends on no
// earlier one having registered Note.
TEST_F(PlatformArchives, BuiltinClassesAndCycles) {
  {
    auto unarchiver = Open("mw235-simpleArray.bplist");
    ASSERT_TRUE(unarchiver);
    const Value root = DecodeRoot(*unarchiver);
    ASSERT_EQ(root.kind(), Value::Kind::Array);
    ASSERT_EQ(root.array().size(), 3u);
    EXPECT_EQ(Str(root.array()[1]), "value2");
    ASSERT_EQ(root.array()[2].kind(), Value::Kind::Array);
    EXPECT_EQ(Str(root.array()[2].array()[1]), "innerValue4");
  }
  {
    auto unarchiver = Open("mw235-nsData.bplist");
    ASSERT_TRUE(unarchiver);
    EXPECT_EQ(DecodeRoot(*unarchiver).data(), archive_test::Bytes("Some data!"));
  }
  {
    // The array and data archives above decode with nothing registered; this class gets a capture
    // decoder first.
    RegisterCapture(m_registry, "NSMutableAttributedString", {"NSString", "NSAttributeInfo", "NSAttributes"});
    auto unarchiver = Open("swiftcorelibs-macOS-10.14-NSMutableAttributedString.bplist");
    ASSERT_TRUE(unarchiver);
    const Value root = DecodeRoot(*unarchiver);
    ASSERT_EQ(root.kind(), Value::Kind::Object);
    const auto& values = dynamic_cast<Captured&>(*root.object()).values;
    EXPECT_EQ(values.at("NSString").string(), "0123456789");
    EXPECT_EQ(values.at("NSAttributeInfo").data().size(), 12u);
    const auto& attributes = values.at("NSAttributes").array();
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_TRUE(attributes[0].dictionary().empty());
    EXPECT_EQ(attributes[1].dictionary().at("Size").integer(), 123u);
    EXPECT_EQ(Str(attributes[3].dictionary().at("Font")), "Times");
  }
  {
    auto unarchiver = Open("mw235-circularReference.bplist");
    ASSERT_TRUE(unarchiver);
    std::string error;
    // Finding the root succeeds, since it does not yet follow the references inside. The cycle
    // shows only when Decode walks them, so the two results are checked apart.
    auto root = unarchiver->TopObject("root", error);
    ASSERT_TRUE(root);
    EXPECT_FALSE(unarchiver->Decode(*root, error));
    // Entry 0 of a keyed archive's object table is the "$null" placeholder, so object 1 is the
    // first real one.
    EXPECT_NE(error.find("reference cycle through object 1"), std::string::npos) << error;
  }
  {
    // A class the registry does not know fails the decoding, naming the class.
    auto unarchiver = Open("mw235-note.bplist");
    ASSERT_TRUE(unarchiver);
    std::string error;
    auto root = unarchiver->TopObject("root", error);
    ASSERT_TRUE(root);
    EXPECT_FALSE(unarchiver->Decode(*root, error));
    EXPECT_NE(error.find("no decoder for class Note"), std::string::npos) << error;
  }
}

TEST(KeyedArchiver, WritesWhatTheUnarchiverReads) {
  ValueDictionary dictionary{{"a", Value::Integer(1)}, {"b", Value::String("two")}};
  // Goes into the archive three times: under "first", under "second" and as element 1 of the root
  // array. These are copies of one Value, and the archiver must still recognise them as the same
  // object.
  const Value shared = Value::String("shared");
  auto object = std::make_shared<Captured>(
      std::vector<std::string>{"TestDummy", "NSObject"},
      std::map<std::string, Value>{{"flag", Value::Boolean(true)},
                                   {"number", Value::Real(2.5)},
                                   {"nothing", Value()},
                                   {"bytes", Value::Data({0, 1, 2})},
                                   {"dict", Value::Dictionary(dictionary)},
                                   {"first", shared},
                                   {"second", shared}});
  KeyedArchiver archiver;
  // No name is given here, yet the object is read back below as "root", the name the platform's
  // own archives use.
  archiver.EncodeTopObject(Value::Array({Value::Object(object), shared}));
  const auto bytes = archiver.BinaryData();

  DecoderRegistry registry;
  // The name must match the front of the object's class chain, or decoding stops for want of a
  // decoder. The keys are those written above, so each is also checked for presence.
  RegisterCapture(registry, "TestDummy", {"flag", "number", "nothing", "bytes", "dict", "first", "second"});
  std::string error;
  auto unarchiver = KeyedUnarchiver::Open(bytes, registry, error);
  ASSERT_TRUE(unarchiver) << error;
  auto root = unarchiver->TopObject("root", error);
  ASSERT_TRUE(root);
  auto value = unarchiver->Decode(*root, error);
  ASSERT_TRUE(value) << error;
  ASSERT_EQ(value->array().size(), 2u);
  const auto& values = dynamic_cast<Captured&>(*value->array()[0].object()).values;
  EXPECT_TRUE(values.at("flag").boolean());
  EXPECT_EQ(values.at("number").real(), 2.5);
  // A null is written as an entry of its own, not left out: the capture decoder has already
  // checked that the key exists.
  EXPECT_TRUE(values.at("nothing").isNull());
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(values.at("bytes").data(), (Bytes{0, 1, 2}));
  EXPECT_EQ(values.at("dict").dictionary().at("a").integer(), 1u);
  EXPECT_EQ(values.at("dict").dictionary().at("b").string(), "two");
  // One archived object, referenced three times, decodes to one shared string.
  EXPECT_EQ(&values.at("first").string(), &values.at("second").string());
  EXPECT_EQ(&values.at("first").string(), &value->array()[1].string());
}

}  // namespace
