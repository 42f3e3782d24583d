// featureset: decode, encode and check feature-set archives, and list their profiles.

#include <unistr.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/FeatureSetKey.h"
#include "common/FunConfigReader.h"
#include "common/FunConfigReaderArchive.h"
#include "log/logging.h"
#include "monitor/ProfileList.h"
#include "platform/linux/files/AtomicFile.h"
#include "tools/featureset/probe.h"
#include "tools/featureset/signing.h"

namespace {

// Printed in full only for --help; UsageError just points to it. The promise that columns count
// from 1 is kept by ParseDocument, which adds 1 to the logged column.
constexpr const char* kUsage =
    "Usage:\n"
    "  featureset decode [--key KEY] FILE\n"
    "      Print the plain feature-set document held by the archive FILE.\n"
    "  featureset encode [--key KEY] [--force] [XMLFILE|-] -o FILE\n"
    "      Encrypt the document XMLFILE (standard input when it is \"-\" or left out) and\n"
    "      write it as the archive FILE, atomically. A document that does not parse as a\n"
    "      feature-set document is refused unless --force is given.\n"
    "  featureset check [--key KEY] FILE\n"
    "      Exit 0 when FILE decodes and its document parses; otherwise say why and exit 1.\n"
    "  featureset profiles [--key KEY] FILE\n"
    "      Print the dongle profiles of FILE exactly as the monitor builds them: one line per\n"
    "      profile, tab-separated, after a header line: position, section, LabelName (quoted,\n"
    "      \"-\" when absent), CheckUsbLabel, CopyFile (YES/NO), then UsbVid, UsbPid, WifiVid,\n"
    "      WifiPid, HidVid, HidPid in hexadecimal. The list is the unbroken run of enabled\n"
    "      sections PairingWizard1, 2, ...; an attribute written as a child element reads as\n"
    "      NO or absent, as in the monitor. Exit 1 when FILE does not decode or parse.\n"
    "  featureset probe MOUNTPOINT\n"
    "      Print the name, location ID, UsbVid and UsbPid of the USB device behind the\n"
    "      mounted volume, or say that no USB device carries it.\n"
    "  featureset keygen NAME\n"
    "      Make an Ed25519 key pair for signing bundles: NAME.pub (signify's format, to pin in\n"
    "      trusted-keys.d) and NAME.sec (without a passphrase, readable by its owner only).\n"
    "  featureset sign BUNDLE --key SECRET\n"
    "      List every file of BUNDLE with its SHA-256 in BUNDLE.manifest and sign the list\n"
    "      with the signify secret key SECRET in BUNDLE.manifest.sig.\n"
    "  featureset verify BUNDLE [--keys DIR] [--json]\n"
    "      Check the signature of BUNDLE.manifest (.sig of signify or .minisig of minisign)\n"
    "      against the pinned keys (or the *.pub keys of DIR), then every file of BUNDLE\n"
    "      against the list: exit 0 when all is right, else one line per problem and exit 1.\n"
    "      With --json: the verdict as one JSON document (\"featureset-verify/1\").\n"
    "  featureset --help | --version\n"
    "\n"
    "Options:\n"
    "  --key KEY   the 16-character AES key (default: the built-in key)\n"
    "  --force     encode a document even when it does not parse\n"
    "  -o FILE     the archive to write\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 wrong usage. Lines and columns count from 1.\n";

// Filled by the argument loop in main and then only read by the commands. The optional members
// tell an option that was not given from one given an empty value.
struct Options {
  std::string command;
  std::vector<std::string> files;
  std::optional<std::string> key;
  std::optional<std::string> output;
  bool force = false;
};

// Returns the exit status for wrong usage, so main can report and leave in one statement. Fail
// returns nothing; its callers choose status 1 themselves.
int UsageError(const std::string& message) {
  std::cerr << "featureset: " << message << "\nTry 'featureset --help'.\n";
  return 2;
}

void Fail(const std::string& file, const std::string& message) {
  std::cerr << "featureset: " << file << ": " << message << "\n";
}

// Collects the tree builder's failure line, the only place that knows where the document
// went wrong.
class ParseErrorSink : public talk_base::LogSink {
 public:
  // Appends, so a message that arrives in several pieces is still searched as one text. The whole
  // length is reported as written.
  int Write(const void* data, std::size_t length, std::size_t* written, int*) override {
    m_text.append(static_cast<const char*>(data), length);
    if (written != nullptr) *written = length;
    return talk_base::kLogSinkSuccess;
  }
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

// Parses the reader's document. On failure `error` reads "XML error at line L, column C".
bool ParseDocument(FunConfigReader& reader, std::string& error) {
  // The sink is a local object, so it has to be removed from the log before this function returns.
  // The previous severity is put back as well, on success and on failure, because it is a
  // process-wide setting.
  ParseErrorSink sink;
  const int previous = talk_base::GetMinSeverity();
  talk_base::SetMinSeverity(talk_base::Error);
  talk_base::AddLogSink(&sink, talk_base::Error);
  const bool parsed = reader.ParseConfig();
  talk_base::RemoveLogSink(&sink);
  talk_base::SetMinSeverity(previous);
  if (parsed) return true;
  // The line reads "... error line:L, colume:C, byte:B"; columns there count from 0.
  const std::string& text = sink.text();
  // The column is searched for from the line match onwards. When the first search fails, its npos
  // makes the second one fail too, and the plain "XML error" is used.
  const size_t line = text.find("error line:");
  const size_t column = text.find(", colume:", line);
  unsigned long long lineNumber = 0;
  unsigned long long columnNumber = 0;
  if (line != std::string::npos && column != std::string::npos &&
      std::sscanf(text.c_str() + line, "error line:%llu", &lineNumber) == 1 &&
      std::sscanf(text.c_str() + column, ", colume:%llu", &columnNumber) == 1) {
    error = "XML error at line " + std::to_string(lineNumber) + ", column " +
            std::to_string(columnNumber + 1);
  } else {
    error = "XML error";
  }
  return false;
}

// Appends the whole input to `text`, byte for byte. On failure `error` is set and `text` may
// already hold the part that was read.
bool ReadInput(const std::string& file, std::string& text, std::string& error) {
  std::FILE* stream = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
  if (stream == nullptr) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(stream) != 0;
  // Kept before fclose, which may overwrite errno and so hide the reason for the failed read.
  const int readErrno = errno;
  // Standard input was not opened here, so it is left open.
  if (stream != stdin) std::fclose(stream);
  if (failed) {
    error = std::string("cannot read: ") + std::strerror(readErrno);
    return false;
  }
  return true;
}

// An empty result means the message has already been printed, so callers just return 1. A returned
// result has both a reader and XML content, which lets Decode dereference XMLContent() without a
// test of its own.
std::optional<FeatureSetReadResult> ReadArchive(const std::string& file, const FeatureSetKey& key) {
  FeatureSetReadResult result = ReadFeatureSetFile(file, key);
  if (!result.reader) {
    Fail(file, result.error);
    return std::nullopt;
  }
  // A reader can exist and still hold no document; the status, not the error string, then tells
  // why.
  if (!result.reader->XMLContent()) {
    Fail(file, DescribeXMLContentStatus(result.status));
    return std::nullopt;
  }
  return result;
}

int Decode(const Options& options, const FeatureSetKey& key) {
  auto result = ReadArchive(options.files[0], key);
  if (!result) return 1;
  const std::string text = *result->reader->XMLContent();
  // Writes the exact bytes and adds no newline, so the output can be fed back to encode unchanged.
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Without the flush, buffered output would be written only at exit, too late for a failure to
  // change the returned status.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Check(const Options& options, const FeatureSetKey& key) {
  const std::string& file = options.files[0];
  auto result = ReadArchive(file, key);
  if (!result) return 1;
  std::string error;
  if (!ParseDocument(*result->reader, error)) {
    Fail(file, error);
    return 1;
  }
  std::cout << file << ": ok\n";
  return 0;
}

int Profiles(const Options& options, const FeatureSetKey& key) {
  const std::string& file = options.files[0];
  auto result = ReadArchive(file, key);
  if (!result) return 1;
  std::string error;
  if (!ParseDocument(*result->reader, error)) {
    Fail(file, error + " (the monitor has no profiles)");
    return 1;
  }
  // The list is read from the same reader that ParseDocument has just parsed, so the parse has to
  // come first.
  const ProfileList profiles = ReadProfileList(*result->reader);
  WriteProfileTable(profiles, std::cout);
  // An empty list is not a failure: the note goes to standard error, the table on standard output
  // stays clear of it, and the status is still 0.
  if (profiles.empty()) {
    std::cerr << "featureset: " << file
              << ": no profiles (PairingWizard1 is missing or not enabled)\n";
  }
  std::cout.flush();
  // Tested after the flush, so a failed write of the table gives status 1.
  return std::cout ? 0 : 1;
}

int Encode(const Options& options, const FeatureSetKey& key) {
  const std::string input = options.files.empty() ? "-" : options.files[0];
  const std::string inputName = input == "-" ? "(standard input)" : input;
  std::string text;
  std::string error;
  if (!ReadInput(input, text, error)) {
    Fail(inputName, error);
    return 1;
  }
  // Such documents would decode to no content at all, whatever --force says.
  if (const auto* bad = u8_check(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    // u8_check returns null for valid text, otherwise a pointer to the first invalid unit. Its
    // distance from the start is an offset counted from 0: for "ab" followed by the byte FF, this
    // reports byte 2.
    Fail(inputName, "not valid UTF-8 (at byte " +
                        std::to_string(bad - reinterpret_cast<const uint8_t*>(text.data())) + ")");
    return 1;
  }
  // NUL is valid UTF-8 and passes the check above, so it needs a test of its own.
  if (const size_t nul = text.find('\0'); nul != std::string::npos) {
    Fail(inputName, "holds a NUL byte (at byte " + std::to_string(nul) +
                        "), where the archived document would end");
    return 1;
  }
  FunConfigReader reader;
  reader.setXMLContent(text);
  // With --force the parse is skipped altogether, not merely ignored. The UTF-8, NUL and size
  // checks still apply.
  if (!options.force && !ParseDocument(reader, error)) {
    Fail(inputName, "not a feature-set document: " + error + " (--force writes it anyway)");
    return 1;
  }
  // main lets encode through only when -o was given, so the optional holds a value here.
  const std::string& output = *options.output;
  // What we write must be readable again.
  if (ArchiveFeatureSet(reader, key).size() > platform::archive::PropertyListLimits{}.maxBytes) {
    // The limit applies to the finished archive, not to the XML text, and is tested before
    // writing, so a refusal leaves an existing output file as it was.
    Fail(inputName, "document too large for a feature-set archive");
    return 1;
  }
  // The same atomic writer as the monitor's own files: flushed before the rename, and a
  // replaced archive keeps its mode.
  const FileReplacer replace = [](const std::string& path, const std::string& bytes,
                                  std::string& why) {
    return platform::linux_impl::writeFileAtomically(path, bytes, why);
  };
  if (!WriteFeatureSetFile(output, reader, key, replace, error)) {
    Fail(output, error);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // These four commands parse their own arguments and get them without the program name and the
  // command. They are recognised only as the first argument: "featureset --key K verify B" reaches
  // the loop below and ends as an unknown command.
  if (argc >= 2 && std::strcmp(argv[1], "probe") == 0) return RunProbe(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "keygen") == 0) return RunKeygen(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "sign") == 0) return RunSign(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "verify") == 0) return RunVerify(argc - 2, argv + 2);
  Options options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Arguments are handled strictly from left to right, so --help wins only over mistakes that come
  // after it: "--bogus --help" is still a usage error.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "featureset " << FEATURESET_VERSION << "\n";
      return 0;
    }
    // The next argument is taken as the value whatever it looks like, so "-o --force" names a file
    // "--force". When an option is repeated, the last value counts.
    if (arg == "--key" || arg == "-o") {
      if (i + 1 >= args.size()) return UsageError(arg + " needs a value");
      (arg == "--key" ? options.key : options.output) = args[++i];
    } else if (arg.starts_with("--key=")) {
      // 6 is the length of "--key=", so "--key=" alone gives an empty key, which still counts as
      // given.
      options.key = arg.substr(6);
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      // A lone "-" does not come here but counts as an ordinary argument, which is how encode is
      // told to read standard input.
      return UsageError("unknown option " + arg);
    } else if (options.command.empty()) {
      // The first argument that is not an option is the command and later ones are files, so
      // options may stand before, between or after them.
      options.command = arg;
    } else {
      options.files.push_back(arg);
    }
  }
  if (options.command.empty()) return UsageError("no command given");
  if (options.command != "decode" && options.command != "encode" && options.command != "check" &&
      options.command != "profiles")
    return UsageError("unknown command " + options.command);
  if (options.command == "encode") {
    if (!options.output) return UsageError("encode needs -o FILE");
    if (options.files.size() > 1) return UsageError("encode takes one document");
  } else {
    // Decode, Check and Profiles read files[0] without a test and rely on this count.
    if (options.files.size() != 1) return UsageError(options.command + " takes one FILE");
    if (options.output || options.force)
      return UsageError("-o and --force belong to encode");
  }
  std::string error;
  // The key is settled before a command opens a file, so an unusable key counts as wrong usage,
  // status 2, and not as a failure of the archive.
  const auto key = FeatureSetKey::FromSetting(options.key, error);
  if (!key) return UsageError(error);
  if (options.command == "decode") return Decode(options, *key);
  if (options.command == "check") return Check(options, *key);
  if (options.command == "profiles") return Profiles(options, *key);
  // Only encode is left, since other names were refused above.
  return Encode(options, *key);
}
