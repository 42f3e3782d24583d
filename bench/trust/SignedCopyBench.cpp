// Copies a signed bundle the way the monitor does with keys pinned (the signature checked,
// then every file hashed from the bytes written and compared with the list) and the plain
// way, ROUNDS times each in turns, and prints the seconds of each copy (and of a copy whose
// data pass through the process, as the check needs, without being hashed):
//   plain 0.123
//   bytes 0.130
//   checked 0.145
//   signed_copy_bench BUNDLE KEYDIR WORKDIR ROUNDS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/files/FileManager.h"
#include "platform/linux/trust/ManifestCopyCheck.h"
#include "platform/linux/trust/SignedBundle.h"
#include "platform/linux/trust/TrustSettings.h"

namespace linux_impl = platform::linux_impl;

// Takes the bytes through the copy as the check does, and does nothing with them: what the
// copy costs when its data pass through this process, without the hashing.
class BytesOnly : public platform::CopyObserver {
 public:
  bool WantsBytes() const override { return true; }
};

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: signed_copy_bench BUNDLE KEYDIR WORKDIR ROUNDS\n");
    return 2;
  }
  const std::string bundle = argv[1];
  const std::string work = argv[3];
  const int rounds = std::atoi(argv[4]);
  platform::trust::KeySet keys;
  std::string error;
  if (!linux_impl::ReadKeyFolder(argv[2], keys.trusted, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  linux_impl::LinuxFileManager files;
  for (int round = 0; round < rounds; ++round) {
    for (const int mode : {0, 1, 2}) {
      const bool checked = mode == 2;
      const char* name = mode == 0 ? "plain" : mode == 1 ? "bytes" : "checked";
      const std::string copy = work + "/copy-" + std::to_string(round) + "-" + name;
      const auto start = std::chrono::steady_clock::now();
      bool ok = false;
      if (checked) {
        const auto signature = linux_impl::CheckBundleSignature(bundle, keys);
        if (!signature.accepted) {
          std::fprintf(stderr, "refused: %s\n", signature.reason.c_str());
          return 1;
        }
        linux_impl::ManifestCopyCheck check(signature.manifest, copy);
        ok = files.copyItemAtPath(bundle, copy, check, error) && !check.Finish();
      } else if (mode == 1) {
        BytesOnly bytes;
        ok = files.copyItemAtPath(bundle, copy, bytes, error);
      } else {
        ok = files.copyItemAtPath(bundle, copy, error);
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (!ok) {
        std::fprintf(stderr, "copy failed: %s\n", error.c_str());
        return 1;
      }
      std::printf("%s %.4f\n", name, took.count());
      std::fflush(stdout);
      files.removeItemAtPath(copy, error);
    }
  }
  return 0;
}
