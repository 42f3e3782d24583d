#include "tools/featureset/signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "log/PrintableText.h"
#include "platform/PathNames.h"
#include "platform/linux/files/AtomicFile.h"
#include "platform/linux/settings/PropertyLists.h"
#include "platform/linux/trust/SignedBundle.h"
#include "platform/linux/trust/TrustFiles.h"
#include "platform/linux/trust/TrustSettings.h"
#include "platform/trust/KeyFiles.h"
#include "platform/trust/ManifestCheck.h"

namespace {

namespace linux_impl = platform::linux_impl;
namespace trust = platform::trust;

// Paths, file names and list lines come from a stick: nothing of them may drive the terminal.
std::string Printable(const std::string& text) { return talk_base::PrintableText(text); }

int Usage(const std::string& message) {
  std::cerr << "featureset: " << Printable(message) << "\nTry 'featureset --help'.\n";
  return 2;
}

int Fail(const std::string& what, const std::string& message) {
  std::cerr << "featureset: " << Printable(what) << ": " << Printable(message) << "\n";
  return 1;
}

// RunSign appends to the path, so "Foo.app/" would otherwise give "Foo.app/.manifest", a file
// inside the bundle. "Foo.app//" becomes "Foo.app"; "/" stays, since one character is kept.
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Writes a new file (never over an existing one) with `mode`, whole or not at all.
bool WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode, std::string& error) {
  // O_EXCL makes an existing name fail here, even a dangling symlink, before there is anything to
  // remove. The umask may take bits away from the mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // write may take fewer bytes than asked, so each round resumes at `done`; a result of 0 ends the
  // loop rather than repeating forever.
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  // fsync runs only once all bytes are written, and its failure counts as a failed write. The
  // error text is taken before close and unlink, which may change errno.
  const bool whole = done == bytes.size() && ::fsync(fd) == 0;
  error = whole ? "" : std::strerror(errno);
  ::close(fd);
  // A partial file left behind would also block the next try, since O_EXCL refuses an existing
  // name.
  if (!whole) ::unlink(path.c_str());
  return whole;
}

// Parses "BUNDLE --key FILE"-like arguments: one positional, options taking one value.
bool ParseArguments(int argc, char** argv, const std::string& option, std::string& positional,
                    std::optional<std::string>& value, std::string& error) {
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // Tested before the leading-dash case, which would otherwise reject the option itself. If the
    // option is repeated, the last value wins; the value is taken as it stands, even with a
    // leading dash.
    if (arg == option) {
      if (i + 1 >= argc) {
        error = option + " needs a value";
        return false;
      }
      value = argv[++i];
    } else if (arg.starts_with(option + "=")) {
      // For "--key=a.sec" the option has 5 characters, so the value starts at index 6: "a.sec".
      value = arg.substr(option.size() + 1);
    } else if (arg.starts_with("-") && arg != "-") {
      error = "unknown option " + arg;
      return false;
    } else if (positional.empty()) {
      positional = arg;
    } else {
      error = "too many arguments";
      return false;
    }
  }
  if (positional.empty()) {
    error = "a BUNDLE is needed";
    return false;
  }
  return true;
}

}  // namespace

int RunKeygen(int argc, char** argv) {
  if (argc != 1 || std::string(argv[0]).starts_with("-"))
    return Usage("keygen takes one NAME (it writes NAME.pub and NAME.sec)");
  const std::string name = argv[0];
  auto key = trust::GenerateSecretKey("");
  const auto salt = trust::RandomBytes(16);
  if (!key || !salt) return Fail(name, "cannot make a key (no random source?)");
  const std::string number = trust::KeyNumberText(key->number);
  key->comment = "featureset secret key " + number;
  std::array<uint8_t, 16> saltBytes{};
  std::copy(salt->begin(), salt->end(), saltBytes.begin());
  std::string secret = trust::FormatSecretKey(*key, saltBytes);
  const trust::PublicKey publicKey{key->number, key->publicKey, "featureset public key " + number};
  OPENSSL_cleanse(key->seed.data(), key->seed.size());
  std::string error;
  // The secret key first, readable by its owner only; neither file replaces an existing one.
  const bool wroteSecret = WriteNewFile(name + ".sec", secret, 0600, error);
  OPENSSL_cleanse(secret.data(), secret.size());
  if (!wroteSecret) return Fail(name + ".sec", error);
  if (!WriteNewFile(name + ".pub", trust::FormatPublicKey(publicKey), 0644, error)) {
    ::unlink((name + ".sec").c_str());
    return Fail(name + ".pub", error);
  }
  std::cout << Printable(name) << ".pub: public key " << number << " (pin it in trusted-keys.d)\n"
            << Printable(name) << ".sec: secret key, without a passphrase: keep it safe\n";
  return 0;
}

int RunSign(int argc, char** argv) {
  std::string bundlePath;
  std::optional<std::string> keyFile;
  std::string error;
  if (!ParseArguments(argc, argv, "--key", bundlePath, keyFile, error)) return Usage(error);
  if (!keyFile) return Usage("sign needs --key SECRET");
  bundlePath = Trimmed(bundlePath);

  const linux_impl::ReadResult keyText =
      linux_impl::ReadSmallFile(AT_FDCWD, *keyFile, *keyFile, trust::kMaxKeyFileBytes, false);
  if (keyText.status != linux_impl::ReadStatus::Ok)
    return Fail(*keyFile, keyText.status == linux_impl::ReadStatus::Missing ? "no such file" : keyText.error);
  auto key = trust::ParseSecretKey(keyText.bytes, error);
  if (!key) return Fail(*keyFile, error);

  trust::Manifest manifest;
  manifest.bundle = platform::lastName(bundlePath);
  if (!linux_impl::ListBundleTree(bundlePath, manifest, error)) return Fail(bundlePath, "cannot be signed: " + error);
  if (!manifest.files.count("Contents/Info.plist"))
    return Fail(bundlePath, "cannot be signed: it has no Contents/Info.plist");
  const auto program =
      linux_impl::stringInDictionaryFile(bundlePath + "/Contents/Info.plist", "CFBundleExecutable");
  if (!program || !manifest.files.count("Contents/MacOS/" + *program))
    return Fail(bundlePath, "cannot be signed: the program its Info.plist names (CFBundleExecutable) "
                            "is not a file in Contents/MacOS/");

  const std::string list = trust::FormatManifest(manifest);
  // signify names the public key that verifies in the comment ("verify with KEY.pub").
  std::string keyName = platform::lastName(*keyFile);
  if (keyName.ends_with(".sec")) keyName.replace(keyName.size() - 4, 4, ".pub");
  const auto signature = trust::SignifySign(*key, "verify with " + keyName, list);
  OPENSSL_cleanse(key->seed.data(), key->seed.size());
  if (!signature) return Fail(*keyFile, "cannot sign (library failure)");
  const std::string manifestPath = bundlePath + ".manifest";
  if (!linux_impl::writeFileAtomically(manifestPath, list, error)) return Fail(manifestPath, error);
  if (!linux_impl::writeFileAtomically(manifestPath + ".sig", *signature, error))
    return Fail(manifestPath + ".sig", error);
  std::cout << Printable(manifestPath) << ": " << manifest.files.size() << " files, signed with key "
            << trust::KeyNumberText(key->number) << " in " << Printable(manifestPath) << ".sig\n";
  return 0;
}

namespace {

// One thing wrong with the bundle: `kind` for programs, `file` and `reason` as the text line
// "featureset: <file>: <reason>" gives them.
struct VerifyProblem {
  const char* kind;
  std::string file;
  std::string reason;
  std::optional<std::string> entry;  // the name inside the bundle, for a difference with the list
};

struct VerifyReport {
  std::string bundle;
  platform::SignatureCheck signature;
  bool signatureRead = false;  // whether a signature file was found and read
  size_t files = 0;
  std::vector<VerifyProblem> problems;
};

const char* RefusalName(platform::SignatureRefusal refusal) {
  using Refusal = platform::SignatureRefusal;
  switch (refusal) {
    case Refusal::kNone: break;
    case Refusal::kUnsafeSettings: return "unsafe-settings";
    case Refusal::kUnreadable: return "unreadable";
    case Refusal::kNotSigned: return "not-signed";
    case Refusal::kOtherList: return "other-list";
    case Refusal::kMalformedSignature: return "malformed-signature";
    case Refusal::kUnknownKey: return "unknown-key";
    case Refusal::kWithdrawn: return "key-withdrawn";
    case Refusal::kBadSignature: return "bad-signature";
    case Refusal::kMalformedList: return "malformed-list";
    case Refusal::kNoInfoPlist: return "info-plist-not-listed";
  }
  return "refused";
}

const char* DifferenceName(trust::ManifestProblem problem) {
  switch (problem) {
    case trust::ManifestProblem::kNotListed: return "not-listed";
    case trust::ManifestProblem::kMetTwice: return "met-twice";
    case trust::ManifestProblem::kMismatch: return "mismatch";
    case trust::ManifestProblem::kNotRegular: return "not-regular";
    case trust::ManifestProblem::kMissing: return "missing";
  }
  return "difference";
}

bool SignatureWasRead(platform::SignatureRefusal refusal) {
  using Refusal = platform::SignatureRefusal;
  return refusal != Refusal::kUnsafeSettings && refusal != Refusal::kUnreadable && refusal != Refusal::kNotSigned;
}

// The verdict on `bundlePath`: its signature against `keyFolder`'s keys (else the pinned
// ones), then its files against the signed list.
VerifyReport Verify(const std::string& bundlePath, const std::optional<std::string>& keyFolder) {
  VerifyReport report;
  report.bundle = bundlePath;
  const auto problem = [&report](const char* kind, const std::string& file, const std::string& reason) {
    report.problems.push_back({kind, file, reason, std::nullopt});
    return report;
  };
  std::string error;
  trust::KeySet keys;
  if (keyFolder) {
    if (!linux_impl::ReadKeyFolder(*keyFolder, keys.trusted, error)) return problem("unreadable-keys", *keyFolder, error);
    if (keys.trusted.empty()) return problem("no-keys", *keyFolder, "no key files (*.pub)");
  } else {
    const auto settings = linux_impl::ReadTrustSettings(linux_impl::AdministratorSettingsFolder());
    // The monitor's rule: with any key file in either folder signatures are required, and
    // with only withdrawn ones nothing verifies.
    if (settings.unsafe)
      return problem("unsafe-settings", *settings.unsafe, "unsafe settings: the monitor launches nothing");
    if (!settings.Enforced())
      return problem("no-pinned-keys", settings.folder + "/trusted-keys.d", "no pinned keys (or give --keys DIR)");
    keys = settings.keys;
  }

  report.signature = linux_impl::CheckBundleSignature(bundlePath, keys);
  const platform::SignatureCheck& signature = report.signature;
  report.signatureRead = signature.accepted || SignatureWasRead(signature.refusal);
  if (!signature.accepted) return problem(RefusalName(signature.refusal), bundlePath, signature.reason);
  trust::ManifestCheck check(*signature.manifest);
  if (!linux_impl::CheckBundleTree(bundlePath, check, error)) return problem("unreadable-bundle", bundlePath, error);
  if (!check.Failed()) {
    const auto program =
        linux_impl::stringInDictionaryFile(bundlePath + "/Contents/Info.plist", "CFBundleExecutable");
    if (!program || !check.Listed("Contents/MacOS/" + *program))
      return problem("program-not-listed", bundlePath, "the list does not cover the program its Info.plist names");
  }
  for (size_t i = 0; i < check.Problems().size(); ++i) {
    const auto& difference = check.Differences()[i];
    report.problems.push_back({DifferenceName(difference.kind), bundlePath, check.Problems()[i], difference.name});
  }
  report.files = check.FilesVerified();
  return report;
}

// The document "featureset-verify/1": members are added within a version, never renamed,
// removed or given another meaning. Outside text as the text lines show it, and valid UTF-8
// (the document is ASCII), as in `dongle-monitor --check --json`.
void PrintVerifyJson(const VerifyReport& report) {
  using nlohmann::json;
  const auto text = [](const std::string& value) { return json(talk_base::ValidUtf8Text(value)); };
  const bool verified = report.problems.empty();
  const auto& key = report.signature.key;
  json doc = {{"schema", "featureset-verify/1"},
              {"bundle", text(report.bundle)},
              {"verified", verified},
              {"files", verified ? json(report.files) : json(nullptr)},
              {"key", key ? json(trust::KeyNumberText(key->key.number)) : json(nullptr)},
              {"key_file", key ? text(key->file) : json(nullptr)},
              {"signature_file", report.signatureRead ? text(report.signature.signatureFile) : json(nullptr)},
              {"problems", json::array()}};
  for (const VerifyProblem& problem : report.problems) {
    doc["problems"].push_back({{"problem", problem.kind},
                               {"file", text(problem.file)},
                               {"entry", problem.entry ? text(*problem.entry) : json(nullptr)},
                               {"reason", text(problem.reason)}});
  }
  std::cout << doc.dump(2, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace) << "\n";
}

}  // namespace

int RunVerify(int argc, char** argv) {
  // --json is a flag; the rest is "BUNDLE [--keys DIR]".
  bool asJson = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      asJson = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::string bundlePath;
  std::optional<std::string> keyFolder;
  std::string error;
  if (!ParseArguments(static_cast<int>(rest.size()), rest.data(), "--keys", bundlePath, keyFolder, error))
    return Usage(error);
  const VerifyReport report = Verify(Trimmed(bundlePath), keyFolder);
  if (asJson) {
    PrintVerifyJson(report);
  } else if (report.problems.empty()) {
    std::cout << Printable(report.bundle) << ": verified, " << report.files << " files, signed with key "
              << trust::KeyNumberText(report.signature.key->key.number) << " ("
              << Printable(report.signature.key->file) << ") in " << Printable(report.signature.signatureFile)
              << "\n";
  } else {
    for (const VerifyProblem& problem : report.problems) Fail(problem.file, problem.reason);
  }
  return report.problems.empty() ? 0 : 1;
}
