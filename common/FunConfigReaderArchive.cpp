/*
 * Reads and writes a reader as an encrypted document inside a keyed archive. On reading, bytes
 * pass through the unarchiver to the registered decoder, where InitWithCoder decrypts the
 * document, and ReadFeatureSet then moves the reader out of the decoded object. On writing, the
 * text is encrypted and its reader becomes the one element of the root array. Two kinds of failure
 * stay apart: an unreadable archive gives an error and no reader, while unusable content gives a
 * reader without text and a status. The document is not parsed here, so the tree stays empty until
 * ParseConfig is run on the result.
 */
#include "common/FunConfigReaderArchive.h"

#include <unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

using platform::archive::Bytes;
using platform::archive::DecoderRegistry;
using platform::archive::KeyedArchiver;
using platform::archive::KeyedDecoder;
using platform::archive::KeyedEncoder;
using platform::archive::KeyedUnarchiver;
using platform::archive::Value;

namespace {

// The class chain the platform writes for the reader.
const std::vector<std::string>& ReaderClassChain() {
  static const std::vector<std::string> chain{kFunConfigReaderClassName, "NSObject"};
  return chain;
}

// Writes a reader it does not own; used only while one archive is being built.
class ReaderEncoding : public platform::archive::ArchivedObject {
 public:
  ReaderEncoding(const FunConfigReader& reader, const FeatureSetKey& key)
      : m_reader(reader), m_key(key) {}
  std::vector<std::string> ClassChain() const override { return ReaderClassChain(); }
  void EncodeWithCoder(KeyedEncoder& coder) const override {
    ::EncodeWithCoder(m_reader, coder, m_key);
  }

 private:
  const FunConfigReader& m_reader;
  const FeatureSetKey& m_key;
};

void SetStatus(XMLContentStatus* out, XMLContentStatus status) {
  if (out != nullptr) *out = status;
}

}  // namespace

std::string DescribeXMLContentStatus(XMLContentStatus status) {
  switch (status) {
    case XMLContentStatus::Ok: return "content present";
    case XMLContentStatus::Missing: return "no XMLContent";
    case XMLContentStatus::NotData: return "XMLContent is not a data object";
    case XMLContentStatus::Empty: return "XMLContent is empty";
    case XMLContentStatus::CannotDecrypt: return "cannot decrypt (wrong key?)";
    case XMLContentStatus::NotUTF8: return "the decrypted document is not valid UTF-8";
  }
  return "no content";
}

std::optional<std::vector<uint8_t>> EncryptXMLContent(std::string_view text,
                                                      const FeatureSetKey& key) {
  std::vector<uint8_t> plain(text.begin(), text.end());
  // This zero is encrypted with the text and marks its end for DecryptXMLContent. With it a
  // 14-byte text makes 15 bytes and fills one 16-byte block, while a 15-byte text makes 16 and, as
  // the padding adds at least one byte, takes two blocks.
  plain.push_back(0);
  return platform::archive::Aes128CbcEncrypt(key.bytes(), plain);
}

std::optional<std::string> DecryptXMLContent(std::span<const uint8_t> cipher,
                                             const FeatureSetKey& key, XMLContentStatus* status) {
  if (cipher.empty()) {
    SetStatus(status, XMLContentStatus::Empty);
    return std::nullopt;
  }
  auto plain = platform::archive::Aes128CbcDecrypt(key.bytes(), cipher);
  if (!plain) {
    SetStatus(status, XMLContentStatus::CannotDecrypt);
    return std::nullopt;
  }
  // The text ends at the writer's 0x00, and never runs past the decrypted bytes.
  const auto end = std::find(plain->begin(), plain->end(), uint8_t{0});
  const size_t length = static_cast<size_t>(end - plain->begin());
  // A wrong key whose output happens to end in valid padding gets past the decryption and may
  // still be caught here.
  if (u8_check(plain->data(), length) != nullptr) {
    SetStatus(status, XMLContentStatus::NotUTF8);
    return std::nullopt;
  }
  SetStatus(status, XMLContentStatus::Ok);
  return std::string(reinterpret_cast<const char*>(plain->data()), length);
}

std::unique_ptr<FunConfigReader> InitWithCoder(KeyedDecoder& coder, const FeatureSetKey& key,
                                               XMLContentStatus* status) {
  auto reader = std::make_unique<FunConfigReader>();
  const Value content = coder.decodeObjectForKey(kXMLContentKey);
  std::optional<std::string> text;
  if (content.isNull()) {
    SetStatus(status, XMLContentStatus::Missing);
  } else if (content.kind() != Value::Kind::Data) {
    SetStatus(status, XMLContentStatus::NotData);
  } else {
    text = DecryptXMLContent(content.data(), key, status);
  }
  // A failed decryption does not fail the decode: text is then absent and the reader comes back
  // without content, with the cause in the status alone.
  reader->setXMLContent(text);
  return reader;
}

void EncodeWithCoder(const FunConfigReader& reader, KeyedEncoder& coder,
                     const FeatureSetKey& key) {
  const std::optional<std::string> content = reader.XMLContent();
  if (!content) {
    // No content differs from empty text: empty text is encrypted to one 16-byte block and reads
    // back as Ok, while this reads back as Empty.
    coder.encodeObject(Value::Data({}), kXMLContentKey);
    return;
  }
  auto cipher = EncryptXMLContent(*content, key);
  // A failed encryption is stored as the null, which reads back as Missing.
  coder.encodeObject(cipher ? Value::Data(std::move(*cipher)) : Value(), kXMLContentKey);
}

FunConfigReaderObject::FunConfigReaderObject(std::unique_ptr<FunConfigReader> reader,
                                             FeatureSetKey key, XMLContentStatus status)
    : m_reader(std::move(reader)), m_key(key), m_status(status) {
  if (!m_reader) m_reader = std::make_unique<FunConfigReader>();
}

std::vector<std::string> FunConfigReaderObject::ClassChain() const { return ReaderClassChain(); }

void FunConfigReaderObject::EncodeWithCoder(KeyedEncoder& coder) const {
  // TakeReader leaves m_reader null; an object emptied that way is encoded as a reader without
  // content.
  if (m_reader) {
    ::EncodeWithCoder(*m_reader, coder, m_key);
  } else {
    ::EncodeWithCoder(FunConfigReader(), coder, m_key);
  }
}

void RegisterFunConfigReaderDecoder(DecoderRegistry& registry, const FeatureSetKey& key) {
  // The key is captured by value, so the decoder does not depend on the caller's key staying
  // alive.
  registry.Register(kFunConfigReaderClassName, [key](KeyedDecoder& coder) {
    XMLContentStatus status = XMLContentStatus::Missing;
    auto reader = InitWithCoder(coder, key, &status);
    return std::make_shared<FunConfigReaderObject>(std::move(reader), key, status);
  });
}

FeatureSetReadResult ReadFeatureSet(std::span<const uint8_t> bytes, const FeatureSetKey& key) {
  FeatureSetReadResult result;
  DecoderRegistry registry;
  RegisterFunConfigReaderDecoder(registry, key);
  auto unarchiver = KeyedUnarchiver::Open(bytes, registry, result.error);
  if (!unarchiver) return result;
  auto root = unarchiver->TopObject("root", result.error);
  if (!root) return result;
  // Kept apart from result.error because this text is only a phrase that completes the message
  // below.
  std::string error;
  auto elements = unarchiver->ArrayElements(*root, error);
  if (!elements) {
    result.error = "not a feature-set archive (the root object is " + error + ")";
    return result;
  }
  if (elements->empty()) {
    result.error = "not a feature-set archive (the root array is empty)";
    return result;
  }
  const platform::archive::ObjectRef& first = elements->front();
  // Checking the name first means that an object of another class is named in the message without
  // being decoded.
  if (unarchiver->ClassName(first) != kFunConfigReaderClassName) {
    result.error = "not a feature-set archive (element 0 of the root array is " +
                   unarchiver->Describe(first) + ", not a FunConfigReader)";
    return result;
  }
  auto value = unarchiver->Decode(first, result.error);
  if (!value) return result;
  // A value of another kind and an object of another class both end as null here and share one
  // error.
  auto* object = value->kind() == Value::Kind::Object
                     ? dynamic_cast<FunConfigReaderObject*>(value->object().get())
                     : nullptr;
  if (object == nullptr) {
    result.error = "not a feature-set archive (element 0 did not decode as a FunConfigReader)";
    return result;
  }
  result.status = object->status();
  result.reader = object->TakeReader();
  return result;
}

FeatureSetReadResult ReadFeatureSetFile(const std::string& path, const FeatureSetKey& key) {
  FeatureSetReadResult result;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    result.error = std::string("cannot open: ") + std::strerror(errno);
    return result;
  }
  // Read at most one byte past the limit, so an oversized file is refused without being
  // read whole.
  const size_t limit = platform::archive::PropertyListLimits{}.maxBytes;
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  int readErrno = 0;
  // A size equal to the limit still reads on, because only a further byte tells an oversized file
  // from one that just fits.
  while (bytes.size() <= limit) {
    // Cleared so that a nonzero value after the call comes from this read and not from an earlier
    // failure; if it stays 0, an error gets the generic text below.
    errno = 0;
    const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    // Taken at once: fread's own error, before anything else can change errno.
    readErrno = errno;
    bytes.insert(bytes.end(), buffer, buffer + got);
    // A short block means the end of the file or an error, which ferror tells apart below. A file
    // of exactly 65536 bytes needs a second read, which returns 0.
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) {
    result.error = std::string("cannot read: ") + (readErrno != 0 ? std::strerror(readErrno)
                                                                   : "read error");
    return result;
  }
  if (bytes.size() > limit) {
    result.error = "file too large (more than " + std::to_string(limit) + " bytes)";
    return result;
  }
  return ReadFeatureSet(bytes, key);
}

std::vector<uint8_t> ArchiveFeatureSet(const FunConfigReader& reader, const FeatureSetKey& key) {
  KeyedArchiver archiver;
  auto object = std::make_shared<ReaderEncoding>(reader, key);
  // ReadFeatureSet expects the reader at element 0 of a root array, so even a single reader is
  // wrapped in one.
  archiver.EncodeTopObject(Value::Array({Value::Object(object)}));
  return archiver.BinaryData();
}

bool WriteFeatureSetFile(const std::string& path, const FunConfigReader& reader,
                         const FeatureSetKey& key, const FileReplacer& replace,
                         std::string& error) {
  const std::vector<uint8_t> bytes = ArchiveFeatureSet(reader, key);
  // Stopping here keeps the replacer from putting an empty file in place of the old one.
  if (bytes.empty()) {
    error = "cannot build the archive";
    return false;
  }
  return replace(path, std::string(bytes.begin(), bytes.end()), error);
}
