#pragma once
// FunConfigReader in keyed archives: its initWithCoder/encodeWithCoder equivalents, the
// registration of its decoder, and the feature-set file (FeatureSet.dat) as a whole.
//
// The file is a keyed archive whose root is an array; element 0 is a FunConfigReader whose
// only key, "XMLContent", holds the document encrypted with AES-128-CBC (PKCS#7 padding,
// zero IV) after its UTF-8 bytes and one 0x00 byte, or the null when encryption failed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/FeatureSetKey.h"
#include "common/FunConfigReader.h"
#include "platform/archive/KeyedArchive.h"

inline constexpr const char* kFunConfigReaderClassName = "FunConfigReader";
inline constexpr const char* kXMLContentKey = "XMLContent";

// Why a decoded reader holds no content (Ok when it holds some). Only for diagnostics: the
// monitor treats every one of them as "no content".
enum class XMLContentStatus {
  Ok,
  Missing,        // no "XMLContent" key, or the null
  NotData,        // a value that is not a data object
  Empty,          // a data object of length 0
  CannotDecrypt,  // bad length or padding: most likely another key
  NotUTF8,        // the plaintext is not valid UTF-8
};
// "no XMLContent", "cannot decrypt (wrong key?)", ...
std::string DescribeXMLContentStatus(XMLContentStatus status);

// Ciphertext of text + 0x00, or none when the cipher failed.
std::optional<std::vector<uint8_t>> EncryptXMLContent(std::string_view text,
                                                      const FeatureSetKey& key);
// The text before the first 0x00 of the plaintext (all of it when there is none), or none
// with the reason in `status`.
std::optional<std::string> DecryptXMLContent(std::span<const uint8_t> cipher,
                                             const FeatureSetKey& key,
                                             XMLContentStatus* status = nullptr);

// initWithCoder: always a reader, with the decrypted document or without content.
std::unique_ptr<FunConfigReader> InitWithCoder(platform::archive::KeyedDecoder& coder,
                                               const FeatureSetKey& key,
                                               XMLContentStatus* status = nullptr);
// encodeWithCoder: stores the encrypted content under "XMLContent" (an empty data object
// when the reader holds no content, the null when encryption failed).
void EncodeWithCoder(const FunConfigReader& reader, platform::archive::KeyedEncoder& coder,
                     const FeatureSetKey& key);

// A reader as an archived object: what the registered decoder makes and what the archiver
// writes.
class FunConfigReaderObject : public platform::archive::ArchivedObject {
 public:
  FunConfigReaderObject(std::unique_ptr<FunConfigReader> reader, FeatureSetKey key,
                        XMLContentStatus status = XMLContentStatus::Ok);
  std::vector<std::string> ClassChain() const override;
  void EncodeWithCoder(platform::archive::KeyedEncoder& coder) const override;

  FunConfigReader& reader() { return *m_reader; }
  XMLContentStatus status() const { return m_status; }
  std::unique_ptr<FunConfigReader> TakeReader() { return std::move(m_reader); }

 private:
  std::unique_ptr<FunConfigReader> m_reader;
  FeatureSetKey m_key;
  XMLContentStatus m_status;
};

// Makes objects of class "FunConfigReader" decodable by unarchivers using `registry`,
// decrypting with `key`.
void RegisterFunConfigReaderDecoder(platform::archive::DecoderRegistry& registry,
                                    const FeatureSetKey& key);

// The outcome of reading a feature-set archive. On success `reader` is set (it may still
// hold no content, see `status`); on failure it is null and `error` says what the archive
// holds instead or why it is unreadable.
struct FeatureSetReadResult {
  std::unique_ptr<FunConfigReader> reader;
  XMLContentStatus status = XMLContentStatus::Missing;
  std::string error;
};

// Reads the archive: root array -> element 0 decoded as a FunConfigReader.
FeatureSetReadResult ReadFeatureSet(std::span<const uint8_t> bytes, const FeatureSetKey& key);
// The same for the file at `path`. Errors do not name the file; callers add it.
FeatureSetReadResult ReadFeatureSetFile(const std::string& path, const FeatureSetKey& key);

// The archive of one reader as a binary property list.
std::vector<uint8_t> ArchiveFeatureSet(const FunConfigReader& reader, const FeatureSetKey& key);
// Puts `bytes` in place of the file at `path` so that readers see the old or the new file
// whole (on Linux: platform::linux_impl::writeFileAtomically). False with the reason in
// `error`, the old file then unchanged.
using FileReplacer =
    std::function<bool(const std::string& path, const std::string& bytes, std::string& error)>;
// Writes that archive to `path` through `replace`. False with a reason on failure; the
// target is then unchanged.
bool WriteFeatureSetFile(const std::string& path, const FunConfigReader& reader,
                         const FeatureSetKey& key, const FileReplacer& replace,
                         std::string& error);
