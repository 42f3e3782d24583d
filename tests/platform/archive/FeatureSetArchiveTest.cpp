// Feature-set archives: what we write, what we read (XML and binary, the platform's
// variants), and every kind of bad input.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/FeatureSetKey.h"
#include "common/FunConfigReaderArchive.h"
#include "platform/linux/files/AtomicFile.h"
#include "tests/support/ArchiveTestSupport.h"

namespace {

using archive_test::Base64;
using archive_test::Bytes;
using archive_test::ClassDict;
using archive_test::Uid;
using archive_test::XmlArchive;
using archive_test::XmlToBinary;

const char kDocument[] =
    "<QXFunConfig><PairingWizard1 Enabled=\"TRUE\" Label=\"DONGLE\"/></QXFunConfig>";

std::string CipherData(const std::string& text, const FeatureSetKey& key = FeatureSetKey()) {
  return "<data>" + Base64(*EncryptXMLContent(text, key)) + "</data>";
}

// The platform's archive of [reader], with the reader's XMLContent entry and class given.
std::string ReaderArchive(const std::string& content, const std::string& arrayClass = "NSArray",
                          const std::string& extraObjects = "") {
  return XmlArchive("<dict><key>NS.objects</key><array>" + Uid(2) +
                    "</array><key>$class</key>" + Uid(4) + "</dict>"
                    "<dict>" + content + "<key>$class</key>" + Uid(3) + "</dict>" +
                    ClassDict({"FunConfigReader", "NSObject"}) +
                    (arrayClass == "NSArray" ? ClassDict({"NSArray", "NSObject"})
                                             : ClassDict({arrayClass, "NSArray", "NSObject"})) +
                    extraObjects);
}
// Objects after the four above start at UID 5.
std::string XmlContentRef(uint64_t uid) { return "<key>XMLContent</key>" + Uid(uid); }

struct Form {
  const char* name;
  bool binary;
};
const Form kForms[] = {{"xml", false}, {"binary", true}};

std::vector<uint8_t> InForm(const std::string& xml, const Form& form) {
  return form.binary ? XmlToBinary(xml) : Bytes(xml);
}

TEST(FeatureSetArchive, WritesThePlatformsStructure) {
  const FeatureSetKey key;
  FunConfigReader reader;
  reader.setXMLContent(std::string(kDocument));
  const auto bytes = ArchiveFeatureSet(reader, key);
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");

  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
  ASSERT_NE(root, nullptr);
  auto text = [](plist_t node) {
    uint64_t length = 0;
    const char* s = node ? plist_get_string_ptr(node, &length) : nullptr;
    return s ? std::string(s, length) : std::string("<none>");
  };
  auto uid = [](plist_t node) {
    uint64_t value = ~0ull;
    if (node && plist_get_node_type(node) == PLIST_UID) plist_get_uid_val(node, &value);
    return value;
  };
  plist_t objects = plist_dict_get_item(root, "$objects");
  auto object = [&](uint64_t n) { return plist_array_get_item(objects, static_cast<uint32_t>(n)); };
  auto classChain = [&](plist_t instance) {
    plist_t cls = object(uid(plist_dict_get_item(instance, "$class")));
    std::vector<std::string> chain{text(plist_dict_get_item(cls, "$classname"))};
    plist_t classes = plist_dict_get_item(cls, "$classes");
    for (uint32_t i = 0; classes && i < plist_array_get_size(classes); ++i)
      chain.push_back(text(plist_array_get_item(classes, i)));
    return chain;
  };

  EXPECT_EQ(text(plist_dict_get_item(root, "$archiver")), "NSKeyedArchiver");
  uint64_t version = 0;
  plist_get_uint_val(plist_dict_get_item(root, "$version"), &version);
  EXPECT_EQ(version, 100000u);
  EXPECT_EQ(text(object(0)), "$null");
  const uint64_t arrayUid = uid(plist_dict_get_item(plist_dict_get_item(root, "$top"), "root"));
  ASSERT_EQ(arrayUid, 1u);
  plist_t array = object(arrayUid);
  EXPECT_EQ(classChain(array), (std::vector<std::string>{"NSArray", "NSArray", "NSObject"}));
  plist_t elements = plist_dict_get_item(array, "NS.objects");
  ASSERT_EQ(plist_array_get_size(elements), 1u);
  plist_t element = object(uid(plist_array_get_item(elements, 0)));
  EXPECT_EQ(plist_dict_get_size(element), 2u);  // XMLContent and $class only
  EXPECT_EQ(classChain(element),
            (std::vector<std::string>{"FunConfigReader", "FunConfigReader", "NSObject"}));
  plist_t data = object(uid(plist_dict_get_item(element, "XMLContent")));
  ASSERT_EQ(plist_get_node_type(data), PLIST_DATA);
  uint64_t length = 0;
  plist_get_data_ptr(data, &length);
  EXPECT_EQ(length, 16 * ((sizeof kDocument) / 16 + 1));
  plist_free(root);
}

TEST(FeatureSetArchive, RoundTrip) {
  std::string error;
  const auto other = FeatureSetKey::FromString("0123456789abcdef", error);
  ASSERT_TRUE(other);
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::optional<FeatureSetKey> key;
  };
  const Case cases[] = {
      {"document", std::string(kDocument), std::nullopt},
      {"empty text", std::string(), std::nullopt},
      {"15 bytes", std::string(15, 'a'), std::nullopt},
      {"16 bytes", std::string(16, 'a'), std::nullopt},
      {"non-ASCII", std::string("<QXFunConfig><S n=\"Gr\xC3\xBC\xC3\x9F\"/></QXFunConfig>"), std::nullopt},
      {"other key", std::string(kDocument), other},
      {"100 KB", std::string(100000, 'z'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FeatureSetKey key = c.key.value_or(FeatureSetKey());
    FunConfigReader reader;
    reader.setXMLContent(c.content);
    const auto result = ReadFeatureSet(ArchiveFeatureSet(reader, key), key);
    ASSERT_TRUE(result.reader) << result.error;
    EXPECT_EQ(result.reader->XMLContent(), c.content);
    EXPECT_EQ(result.status, XMLContentStatus::Ok);
  }
}

TEST(FeatureSetArchive, ReaderWithoutContentIsWrittenAsEmptyData) {
  FunConfigReader reader;
  const auto bytes = ArchiveFeatureSet(reader, FeatureSetKey());
  const auto result = ReadFeatureSet(bytes, FeatureSetKey());
  ASSERT_TRUE(result.reader) << result.error;
  EXPECT_FALSE(result.reader->XMLContent());
  EXPECT_EQ(result.status, XMLContentStatus::Empty);
}

TEST(FeatureSetArchive, AnotherKeyGivesReaderWithoutContent) {
  std::string error;
  const auto other = FeatureSetKey::FromString("0123456789abcdef", error);
  FunConfigReader reader;
  reader.setXMLContent(std::string(kDocument));
  const auto result = ReadFeatureSet(ArchiveFeatureSet(reader, FeatureSetKey()), *other);
  ASSERT_TRUE(result.reader) << result.error;
  EXPECT_FALSE(result.reader->XMLContent());
  EXPECT_EQ(result.status, XMLContentStatus::CannotDecrypt);
}

TEST(FeatureSetArchive, DecodedReaderParsesLikeOneGivenTheText) {
  const auto result = ReadFeatureSet(Bytes(ReaderArchive(XmlContentRef(5), "NSArray",
                                                         CipherData(kDocument))),
                                     FeatureSetKey());
  ASSERT_TRUE(result.reader) << result.error;
  ASSERT_TRUE(result.reader->ParseConfig());
  EXPECT_TRUE(result.reader->boolValueForAttribute("Enabled", "PairingWizard1", false));
  EXPECT_EQ(result.reader->stringForAttribute("Label", "PairingWizard1", std::nullopt), "DONGLE");
}

// Archives the platform writes in other shapes, each in XML and binary form.
TEST(FeatureSetArchive, ReadsThePlatformsVariants) {
  const std::string mutableData = ClassDict({"NSMutableData", "NSData", "NSObject"});
  struct Case {
    const char* name;
    std::string archive;
    std::optional<std::string> content;
    XMLContentStatus status;
  };
  const Case cases[] = {
      {"inline data", ReaderArchive(XmlContentRef(5), "NSArray", CipherData(kDocument)), kDocument,
       XMLContentStatus::Ok},
      {"NSMutableArray root", ReaderArchive(XmlContentRef(5), "NSMutableArray", CipherData(kDocument)),
       kDocument, XMLContentStatus::Ok},
      {"NSMutableData, inline NS.data",
       ReaderArchive(XmlContentRef(5), "NSArray",
                     "<dict><key>NS.data</key>" + CipherData(kDocument) + "<key>$class</key>" +
                         Uid(6) + "</dict>" + mutableData),
       kDocument, XMLContentStatus::Ok},
      {"NSMutableData, NS.data by reference",
       ReaderArchive(XmlContentRef(5), "NSMutableArray",
                     "<dict><key>NS.data</key>" + Uid(7) + "<key>$class</key>" + Uid(6) +
                         "</dict>" + mutableData + CipherData(kDocument)),
       kDocument, XMLContentStatus::Ok},
      {"class without $classes",
       XmlArchive("<dict><key>NS.objects</key><array>" + Uid(2) + "</array><key>$class</key>" +
                  Uid(4) + "</dict><dict>" + XmlContentRef(5) + "<key>$class</key>" + Uid(3) +
                  "</dict><dict><key>$classname</key><string>FunConfigReader</string></dict>" +
                  ClassDict({"NSArray", "NSObject"}) + CipherData(kDocument)),
       kDocument, XMLContentStatus::Ok},
      {"unreferenced objects and further elements",
       ReaderArchive(XmlContentRef(5), "NSArray",
                     CipherData(kDocument) + "<string>unused</string>" + CipherData("other")),
       kDocument, XMLContentStatus::Ok},
      {"markup in comments does not count as nesting",
       ReaderArchive(XmlContentRef(5), "NSArray",
                     CipherData(kDocument) + [] {
                       std::string comments;
                       for (int i = 0; i < 500; ++i) comments += "<!-- <array><dict> -->";
                       return comments;
                     }()),
       kDocument, XMLContentStatus::Ok},
      {"no XMLContent key", ReaderArchive(""), std::nullopt, XMLContentStatus::Missing},
      {"XMLContent is the null", ReaderArchive(XmlContentRef(0)), std::nullopt,
       XMLContentStatus::Missing},
      {"XMLContent is a string", ReaderArchive(XmlContentRef(5), "NSArray", "<string>x</string>"),
       std::nullopt, XMLContentStatus::NotData},
      {"XMLContent is inline", ReaderArchive("<key>XMLContent</key><integer>7</integer>"),
       std::nullopt, XMLContentStatus::NotData},
      {"zero-length data", ReaderArchive(XmlContentRef(5), "NSArray", "<data></data>"),
       std::nullopt, XMLContentStatus::Empty},
      {"zero-length NSMutableData",
       ReaderArchive(XmlContentRef(5), "NSArray",
                     "<dict><key>NS.data</key><data></data><key>$class</key>" + Uid(6) +
                         "</dict>" + mutableData),
       std::nullopt, XMLContentStatus::Empty},
      {"data of 15 bytes", ReaderArchive(XmlContentRef(5), "NSArray", "<data>AAAAAAAAAAAAAAAAAAAA</data>"),
       std::nullopt, XMLContentStatus::CannotDecrypt},
  };
  for (const Case& c : cases) {
    for (const Form& form : kForms) {
      SCOPED_TRACE(std::string(c.name) + " / " + form.name);
      const auto result = ReadFeatureSet(InForm(c.archive, form), FeatureSetKey());
      ASSERT_TRUE(result.reader) << result.error;
      EXPECT_EQ(result.reader->XMLContent(), c.content);
      EXPECT_EQ(result.status, c.status);
    }
  }
}

// Nested arrays by reference: each object holds the next one.
std::string NestedArrays(uint64_t firstUid, int depth, const std::string& arrayClassUid) {
  std::string objects;
  for (int i = 0; i < depth; ++i)
    objects += "<dict><key>NS.objects</key><array>" + Uid(firstUid + i + 1) +
               "</array><key>$class</key>" + arrayClassUid + "</dict>";
  return objects + "<string>end</string>";
}

// A binary property list of the given encoded objects (object 0 on top), with 2-byte
// references and 4-byte offsets.
std::vector<uint8_t> BinaryPlist(const std::vector<std::vector<uint8_t>>& objects) {
  std::vector<uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<uint32_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(static_cast<uint32_t>(out.size()));
    out.insert(out.end(), object.begin(), object.end());
  }
  const uint32_t table = static_cast<uint32_t>(out.size());
  for (uint32_t offset : offsets)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(offset >> shift));
  std::vector<uint8_t> trailer(32, 0);
  trailer[6] = 4;
  trailer[7] = 2;
  for (int i = 0; i < 4; ++i) {
    trailer[12 + i] = static_cast<uint8_t>(objects.size() >> (24 - 8 * i));
    trailer[28 + i] = static_cast<uint8_t>(table >> (24 - 8 * i));
  }
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// Arrays each holding the next one `refs` times; the last object is `true`.
std::vector<uint8_t> ChainedArrays(int levels, int refs) {
  std::vector<std::vector<uint8_t>> objects;
  for (int i = 0; i + 1 < levels; ++i) {
    std::vector<uint8_t> array{static_cast<uint8_t>(0xA0 | refs)};
    for (int r = 0; r < refs; ++r) {
      array.push_back(static_cast<uint8_t>((i + 1) >> 8));
      array.push_back(static_cast<uint8_t>(i + 1));
    }
    objects.push_back(array);
  }
  objects.push_back({0x09});
  return BinaryPlist(objects);
}

TEST(FeatureSetArchive, BadInputGivesAClearError) {
  const std::string goodXml = ReaderArchive(XmlContentRef(5), "NSArray", CipherData(kDocument));
  const std::vector<uint8_t> goodBinary = XmlToBinary(goodXml);
  const std::string deepPlist = "<plist version=\"1.0\">" + [] {
    std::string s;
    for (int i = 0; i < 60000; ++i) s += "<array>";
    for (int i = 0; i < 60000; ++i) s += "</array>";
    return s;
  }() + "</plist>";

  struct Case {
    const char* name;
    std::string archive;  // XML, tried in both forms; empty when `raw` is used
    std::vector<uint8_t> raw;
    const char* error;
  };
  const std::string mutableData = ClassDict({"NSMutableData", "NSData", "NSObject"});
  const Case cases[] = {
      {"empty file", "", Bytes(""), "empty"},
      {"not a property list", "", Bytes("this is not a property list"), "not a property list"},
      {"truncated XML", "", Bytes(goodXml.substr(0, goodXml.size() / 2)), "not a property list"},
      {"truncated binary", "",
       std::vector<uint8_t>(goodBinary.begin(), goodBinary.begin() + goodBinary.size() / 2),
       "binary property list"},
      {"binary without its trailer", "",
       std::vector<uint8_t>(goodBinary.begin(), goodBinary.end() - 20), "binary property list"},
      // 2^60 nodes once libplist expands the shared arrays.
      {"expanding binary", "", ChainedArrays(60, 2), "too large once expanded"},
      {"deep binary nesting", "", ChainedArrays(20000, 1), "nested too deeply"},
      {"absurd nesting", "", Bytes(deepPlist), "nested too deeply"},
      {"oversized file", "", std::vector<uint8_t>(platform::archive::PropertyListLimits{}.maxBytes + 1, ' '), "too large"},
      {"not a dictionary", "<plist version=\"1.0\"><array/></plist>", {}, "not a keyed archive"},
      {"other archiver",
       [&] {
         std::string s = goodXml;
         return s.replace(s.find("NSKeyedArchiver"), 15, "NSArchiver");
       }(),
       {}, "$archiver"},
      {"other version",
       [&] {
         std::string s = goodXml;
         return s.replace(s.find("100000"), 6, "200000");
       }(),
       {}, "$version"},
      {"no $objects",
       "<plist version=\"1.0\"><dict><key>$archiver</key><string>NSKeyedArchiver</string>"
       "<key>$version</key><integer>100000</integer><key>$top</key><dict><key>root</key>" +
           Uid(1) + "</dict></dict></plist>",
       {}, "no $objects"},
      {"no $top",
       "<plist version=\"1.0\"><dict><key>$archiver</key><string>NSKeyedArchiver</string>"
       "<key>$version</key><integer>100000</integer><key>$objects</key><array>"
       "<string>$null</string></array></dict></plist>",
       {}, "no $top"},
      {"no root", XmlArchive("", "<string>x</string>"), {}, "not a reference"},
      {"root out of range", ReaderArchive("").replace(ReaderArchive("").find(Uid(1)), Uid(1).size(), Uid(99)),
       {}, "reference to object 99"},
      {"root not an array", XmlArchive("<string>x</string>"), {}, "root object is a string, not an array"},
      {"root is the null", XmlArchive("", Uid(0)), {}, "the null, not an array"},
      {"root of another class",
       XmlArchive("<dict><key>$class</key>" + Uid(2) + "</dict>" + ClassDict({"NSDate", "NSObject"})),
       {}, "root object is an NSDate, not an array"},
      {"empty array",
       XmlArchive("<dict><key>NS.objects</key><array/><key>$class</key>" + Uid(2) + "</dict>" +
                  ClassDict({"NSArray", "NSObject"})),
       {}, "root array is empty"},
      {"element 0 of another class",
       XmlArchive("<dict><key>NS.objects</key><array>" + Uid(2) + "</array><key>$class</key>" +
                  Uid(3) + "</dict><dict><key>NS.string</key><string>x</string><key>$class</key>" +
                  Uid(4) + "</dict>" + ClassDict({"NSArray", "NSObject"}) +
                  ClassDict({"NSMutableString", "NSString", "NSObject"})),
       {}, "element 0 of the root array is an NSMutableString, not a FunConfigReader"},
      {"element 0 out of range",
       XmlArchive("<dict><key>NS.objects</key><array>" + Uid(42) + "</array><key>$class</key>" +
                  Uid(2) + "</dict>" + ClassDict({"NSArray", "NSObject"})),
       {}, "object 42, which does not exist"},
      {"element 0 is the array itself",
       XmlArchive("<dict><key>NS.objects</key><array>" + Uid(1) + "</array><key>$class</key>" +
                  Uid(2) + "</dict>" + ClassDict({"NSMutableArray", "NSArray", "NSObject"})),
       {}, "is an NSMutableArray, not a FunConfigReader"},
      {"XMLContent out of range", ReaderArchive(XmlContentRef(77)), {}, "reference to object 77"},
      // Exactly one past the last object (the archives above hold objects 0 to 4, or 0 to 2).
      {"XMLContent one past the last object", ReaderArchive(XmlContentRef(5)), {},
       "reference to object 5, but it holds only 5 objects"},
      {"root one past the last object",
       ReaderArchive("").replace(ReaderArchive("").find(Uid(1)), Uid(1).size(), Uid(5)), {},
       "reference to object 5, but it holds only 5 objects"},
      {"element 0 one past the last object",
       XmlArchive("<dict><key>NS.objects</key><array>" + Uid(3) + "</array><key>$class</key>" +
                  Uid(2) + "</dict>" + ClassDict({"NSArray", "NSObject"})),
       {}, "object 3, which does not exist"},
      {"XMLContent refers to the reader", ReaderArchive(XmlContentRef(2)), {}, "reference cycle"},
      {"NSMutableData holding itself",
       ReaderArchive(XmlContentRef(5), "NSArray",
                     "<dict><key>NS.data</key>" + Uid(5) + "<key>$class</key>" + Uid(6) + "</dict>" +
                         mutableData),
       {}, "reference cycle"},
      {"NSMutableData holding a string",
       ReaderArchive(XmlContentRef(5), "NSArray",
                     "<dict><key>NS.data</key><string>x</string><key>$class</key>" + Uid(6) +
                         "</dict>" + mutableData),
       {}, "NSMutableData holding a string"},
      {"XMLContent of an unknown class",
       ReaderArchive(XmlContentRef(5), "NSArray",
                     "<dict><key>$class</key>" + Uid(6) + "</dict>" + ClassDict({"Mystery"})),
       {}, "no decoder for class Mystery"},
      {"XMLContent without a class", ReaderArchive(XmlContentRef(5), "NSArray", "<dict/>"), {},
       "$class is not a reference"},
      {"class object without $classname",
       ReaderArchive(XmlContentRef(5), "NSArray",
                     "<dict><key>$class</key>" + Uid(6) + "</dict><dict/>"),
       {}, "has no $classname"},
      {"objects nested too deeply", ReaderArchive(XmlContentRef(5), "NSArray", NestedArrays(5, 500, Uid(4))),
       {}, "nested too deeply"},
  };
  for (const Case& c : cases) {
    for (const Form& form : kForms) {
      if (c.archive.empty() && form.binary) continue;
      SCOPED_TRACE(std::string(c.name) + (c.archive.empty() ? "" : std::string(" / ") + form.name));
      const auto result =
          ReadFeatureSet(c.archive.empty() ? c.raw : InForm(c.archive, form), FeatureSetKey());
      EXPECT_FALSE(result.reader);
      EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }
  }
}

class FeatureSetFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("featureset-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::filesystem::path m_dir;
};

// The writer the featureset tool uses.
bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& error) {
  return platform::linux_impl::writeFileAtomically(path, bytes, error);
}

TEST_F(FeatureSetFile, WriteReplacesAtomicallyAndReadsBack) {
  const auto path = (m_dir / "FeatureSet.dat").string();
  std::ofstream(path) << "old content";
  // A private archive stays private when it is replaced.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  FunConfigReader reader;
  reader.setXMLContent(std::string(kDocument));
  std::string error;
  ASSERT_TRUE(WriteFeatureSetFile(path, reader, FeatureSetKey(), ReplaceFile, error)) << error;
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dir)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
  const auto result = ReadFeatureSetFile(path, FeatureSetKey());
  ASSERT_TRUE(result.reader) << result.error;
  EXPECT_EQ(result.reader->XMLContent(), std::string(kDocument));
}

TEST_F(FeatureSetFile, FailuresNameTheCause) {
  FunConfigReader reader;
  std::string error;
  EXPECT_FALSE(WriteFeatureSetFile((m_dir / "missing" / "FeatureSet.dat").string(), reader,
                                   FeatureSetKey(), ReplaceFile, error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_NE(ReadFeatureSetFile((m_dir / "absent.dat").string(), FeatureSetKey()).error.find("cannot open"),
            std::string::npos);
  // The reason is the read's own error, never "Success".
  EXPECT_EQ(ReadFeatureSetFile(m_dir.string(), FeatureSetKey()).error,
            "cannot read: Is a directory");
}

}  // namespace
