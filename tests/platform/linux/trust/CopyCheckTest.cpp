// The checked copy with the real file manager: each file compared from the bytes written,
// holes and second names included; what is not listed, a link, a difference or a missing
// file refuses it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/linux/files/BundleCopy.h"
#include "platform/linux/files/FileManager.h"
#include "platform/linux/trust/ManifestCopyCheck.h"
#include "platform/trust/Crypto.h"
#include "tests/support/TempDir.h"

namespace linux_impl = platform::linux_impl;
namespace trust = platform::trust;

namespace {

// The list of the bundle `app` as it is now.
std::shared_ptr<const trust::Manifest> ListOf(const std::string& app) {
  auto manifest = std::make_shared<trust::Manifest>();
  manifest->bundle = "T.app";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::string bytes = readText(entry.path().string());
    const auto digest = trust::DigestOf(trust::DigestKind::Sha256, trust::Bytes(bytes));
    trust::Sha256Digest value{};
    std::copy(digest.begin(), digest.end(), value.begin());
    manifest->files[std::filesystem::relative(entry.path(), app).string()] = value;
  }
  return manifest;
}

struct Copied {
  bool copied;
  std::optional<std::string> problem;
};

Copied CheckedCopy(const std::string& app, std::shared_ptr<const trust::Manifest> manifest,
                   const std::string& target) {
  linux_impl::LinuxFileManager files;
  linux_impl::ManifestCopyCheck check(std::move(manifest), target);
  std::string error;
  const bool copied = files.copyItemAtPath(app, target, check, error);
  return {copied, copied ? check.Finish() : check.Problem()};
}

}  // namespace

TEST(TrustCopyCheck, TheSameBundleCopiesWithHolesAndSecondNames) {
  TempDir d;
  const std::string app = d / "T.app";
  writeText(app + "/Contents/Info.plist", "<plist/>");
  writeText(app + "/Contents/MacOS/T", std::string(300000, 'x') + "end");
  // A file with a hole in the middle and one at its end.
  const std::string sparse = app + "/Contents/Resources/sparse";
  writeText(sparse, "start");
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "middle", 6, 1 << 20), 6);
    ASSERT_EQ(::ftruncate(fd, 3 << 20), 0);
    ::close(fd);
  }
  writeText(app + "/Contents/Resources/empty", "");
  ASSERT_EQ(::link((app + "/Contents/MacOS/T").c_str(), (app + "/Contents/MacOS/T2").c_str()), 0);
  const auto manifest = ListOf(app);
  ASSERT_EQ(manifest->files.size(), 5u);

  const Copied result = CheckedCopy(app, manifest, d / "copy");
  EXPECT_TRUE(result.copied);
  EXPECT_FALSE(result.problem) << *result.problem;
  EXPECT_EQ(readText(d / "copy/Contents/MacOS/T2"), readText(app + "/Contents/MacOS/T"));
}

TEST(TrustCopyCheck, DifferencesRefuse) {
  struct Case {
    const char* what;
    std::function<void(const std::string& app)> change;  // after the list was made
    const char* problem;
  };
  const Case cases[] = {
      {"one byte changed", [](const std::string& a) { writeText(a + "/Contents/MacOS/T", "prograM"); },
       "T.app/Contents/MacOS/T does not match"},
      {"file longer", [](const std::string& a) { writeText(a + "/Contents/MacOS/T", "program!"); },
       "T.app/Contents/MacOS/T does not match"},
      {"extra file", [](const std::string& a) { writeText(a + "/Contents/extra", "x"); },
       "T.app/Contents/extra is not listed"},
      {"missing file", [](const std::string& a) { std::filesystem::remove(a + "/Contents/Info.plist"); },
       "T.app/Contents/Info.plist is missing"},
      {"link added",
       [](const std::string& a) { ASSERT_EQ(::symlink("T", (a + "/Contents/MacOS/L").c_str()), 0); },
       "T.app/Contents/MacOS/L is not listed (a symbolic link)"},
      {"listed file became a link",
       [](const std::string& a) {
         std::filesystem::remove(a + "/Contents/MacOS/T");
         ASSERT_EQ(::symlink("/bin/sh", (a + "/Contents/MacOS/T").c_str()), 0);
       },
       "T.app/Contents/MacOS/T is a symbolic link, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const std::string app = d / "T.app";
    writeText(app + "/Contents/Info.plist", "<plist/>");
    writeText(app + "/Contents/MacOS/T", "program");
    const auto manifest = ListOf(app);
    c.change(app);
    const Copied result = CheckedCopy(app, manifest, d / "copy");
    ASSERT_TRUE(result.problem);
    EXPECT_EQ(*result.problem, c.problem);
  }
}

namespace {

// Bytes that differ at every position of a file and between files, so that a piece hashed
// from the wrong buffer, twice, out of order or not at all never matches.
std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

}  // namespace

// Files read in several pieces (one byte short of a piece, exactly one, one byte more,
// three and a bit, a hole from inside the second piece) among more files than the check
// has buffers: each is hashed from exactly its own bytes, and one byte changed on either
// side of a piece's edge or at the very end is found.
TEST(TrustCopyCheck, FilesOfManyPiecesAmongManyFiles) {
  constexpr size_t kPiece = linux_impl::kPieceBytes;
  struct File {
    const char* name;
    size_t size;
  };
  const File files[] = {{"Contents/MacOS/T", 3 * kPiece + 17}, {"Contents/Resources/short", kPiece - 1},
                        {"Contents/Resources/exact", kPiece},   {"Contents/Resources/over", kPiece + 1}};
  const auto make = [&](const std::string& app) {
    int seed = 0;
    for (const File& f : files) writeText(app + "/" + f.name, Pattern(f.size, ++seed));
    for (int i = 0; i < 12; ++i) {
      writeText(app + "/Contents/Resources/small" + std::to_string(i), Pattern(5000 + 977 * size_t(i), 100 + i));
    }
    // Data, a hole from inside the second piece to inside the third, data again.
    const std::string sparse = app + "/Contents/Resources/sparse";
    writeText(sparse, Pattern(kPiece + 4096, 50));
    const std::string tail = Pattern(4096, 51);
    const int fd = ::open(sparse.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 2 * kPiece + 8192), static_cast<ssize_t>(tail.size()));
    ::close(fd);
  };

  TempDir d;
  const std::string app = d / "T.app";
  make(app);
  const auto manifest = ListOf(app);
  ASSERT_EQ(manifest->files.size(), 17u);
  const Copied same = CheckedCopy(app, manifest, d / "copy");
  EXPECT_TRUE(same.copied);
  EXPECT_FALSE(same.problem) << *same.problem;
  EXPECT_EQ(readText(d / "copy/Contents/MacOS/T"), readText(app + "/Contents/MacOS/T"));

  struct Change {
    const char* name;
    size_t at;
  };
  const Change changes[] = {{"Contents/MacOS/T", kPiece - 1},          {"Contents/MacOS/T", kPiece},
                            {"Contents/MacOS/T", 3 * kPiece + 16},     {"Contents/Resources/over", kPiece},
                            {"Contents/Resources/exact", kPiece - 1},  {"Contents/Resources/small11", 0},
                            {"Contents/Resources/sparse", 2 * kPiece + 8192}};
  for (const Change& c : changes) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.at));
    TempDir e;
    const std::string changed = e / "T.app";
    make(changed);
    const std::string path = changed + "/" + c.name;
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(c.at)), 1);
    byte = static_cast<char>(byte ^ 0x01);
    ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(c.at)), 1);
    ::close(fd);
    const Copied result = CheckedCopy(changed, manifest, e / "copy");
    ASSERT_TRUE(result.problem);
    EXPECT_EQ(*result.problem, std::string("T.app/") + c.name + " does not match");
  }
}

// The check as a copy meets it on a file system that reads short: a piece may fill a lent
// buffer only in part, a read that is tried again gets the same buffer, a file may take more
// pieces than there are buffers, and a piece may come from a buffer of the caller's own.
// What is hashed is still exactly what was handed over, in order.
TEST(TrustCopyCheck, ShortPiecesRetriesAndOtherBuffers) {
  const std::string name = "Contents/MacOS/T";
  const std::string bytes = Pattern(12000, 7);
  struct Case {
    const char* what;
    size_t changedAt;  // a byte handed over differently from the file's, or npos
  };
  for (const Case c : {Case{"as listed", std::string::npos}, Case{"one byte differs", 11999}}) {
    SCOPED_TRACE(c.what);
    TempDir d;
    writeText(d / "copy/" + name, bytes);
    auto manifest = std::make_shared<trust::Manifest>();
    manifest->bundle = "T.app";
    const auto digest = trust::DigestOf(trust::DigestKind::Sha256, trust::Bytes(bytes));
    std::copy(digest.begin(), digest.end(), manifest->files[name].begin());
    linux_impl::ManifestCopyCheck check(manifest, d / "copy");
    std::string reason;
    ASSERT_TRUE(check.OnEntry({name, platform::CopiedType::File, bytes.size(), {}, {}}, reason));
    std::string handed = bytes;
    if (c.changedAt != std::string::npos) handed[c.changedAt] ^= 1;
    size_t at = 0;
    // Ten short pieces into lent buffers (more than it has), then the rest from elsewhere.
    for (int i = 0; i < 10; ++i, at += 1000) {
      const std::span<char> buffer = check.LendBuffer();
      ASSERT_GE(buffer.size(), 1000u);
      EXPECT_EQ(check.LendBuffer().data(), buffer.data());  // a read tried again
      std::copy_n(handed.data() + at, 1000, buffer.data());
      ASSERT_TRUE(check.OnBytes(at, buffer.data(), 1000, reason));
    }
    (void)check.LendBuffer();  // lent, then not read into
    ASSERT_TRUE(check.OnBytes(at, handed.data() + at, handed.size() - at, reason));
    ASSERT_TRUE(check.OnFileEnd({name, platform::CopiedType::File, bytes.size(), {}, {}}, reason));
    const auto problem = check.Finish();
    if (c.changedAt == std::string::npos) {
      EXPECT_FALSE(problem) << *problem;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_EQ(*problem, "T.app/" + name + " does not match");
    }
  }
}
