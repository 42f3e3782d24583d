// The administrator's settings folder: keys are read only from files that root alone can
// change, and any doubt about them is reported (the monitor then launches nothing).

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/trust/LinuxBundleTrust.h"
#include "platform/linux/trust/SignedBundle.h"
#include "platform/linux/trust/TrustSettings.h"
#include "platform/trust/KeyFiles.h"
#include "platform/trust/Manifest.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustData.h"

namespace linux_impl = platform::linux_impl;
namespace trust = platform::trust;

namespace {

// A settings folder laid out as an administrator does: root-owned, 0755 folders, 0644 keys.
struct Settings {
  TempDir temp;
  std::string root = temp / "etc";
  Settings() {
    chmod(temp.path().c_str(), 0755);
    writeText(root + "/trusted-keys.d/signify.pub", Fixture("signify.pub"));
    writeText(root + "/trusted-keys.d/minisign.pub", Fixture("minisign.pub"));
    writeText(root + "/trusted-keys.d/README", "not a key: ignored");
    writeText(root + "/revoked-keys.d/.hidden.pub", "ignored");
    for (const char* dir : {"", "/trusted-keys.d", "/revoked-keys.d"}) chmod((root + dir).c_str(), 0755);
  }
  platform::TrustSettings Read() const { return linux_impl::ReadTrustSettings({root, false}); }
};

// The names of `folder` in the order its file system lists them (not sorted).
std::vector<std::string> ListingOrder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) names.emplace_back(e->d_name);
    closedir(dir);
  }
  return names;
}

// Makes, with `make(path)`, an entry of the key folder `folder` that its file system lists
// after one of the key files already there while its name sorts before them all. The order
// of a listing is the file system's (creation order, its reverse, a hash of the name), so a
// few names and both orders of creation are tried. False when none gave that order.
bool PlaceAfterAKeyInListingOnly(const std::string& folder, const std::function<void(const std::string&)>& make) {
  std::vector<std::string> keys;
  for (const auto& name : ListingOrder(folder)) {
    if (name[0] != '.' && name.ends_with(".pub")) keys.push_back(name);
  }
  if (keys.empty()) return false;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string name = "a" + std::to_string(attempt) + ".pub";
    if (name >= *std::min_element(keys.begin(), keys.end())) return false;
    make(folder + "/" + name);
    if (attempt % 2 == 1) {
      // The key files made again, after the entry.
      for (const auto& key : keys) {
        const std::string text = readText(folder + "/" + key);
        std::filesystem::remove(folder + "/" + key);
        writeText(folder + "/" + key, text);
      }
    }
    const auto order = ListingOrder(folder);
    const auto entry = std::find(order.begin(), order.end(), name);
    if (std::any_of(order.begin(), entry, [&](const std::string& n) {
          return std::find(keys.begin(), keys.end(), n) != keys.end();
        }))
      return true;
    std::filesystem::remove(folder + "/" + name);
  }
  return false;
}

// Entries of a key folder that fail the rule, as an attacker or a slip leaves them.
void ForeignOwnedKey(const std::string& path) {
  writeText(path, Fixture("signify.pub"));
  (void)chown(path.c_str(), 1000, 0);
}
void KeyWritableByOthers(const std::string& path) {
  writeText(path, Fixture("minisign.pub"));
  chmod(path.c_str(), 0646);
}
void LinkedKey(const std::string& path) { (void)symlink("/dev/null", path.c_str()); }
void NotAKey(const std::string& path) { writeText(path, "hello\n"); }

}  // namespace

TEST(TrustSettings, ReadsPinnedKeys) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make root-owned settings";
  Settings s;
  const auto settings = s.Read();
  ASSERT_FALSE(settings.unsafe) << *settings.unsafe;
  EXPECT_TRUE(settings.Enforced());
  ASSERT_EQ(settings.keys.trusted.size(), 2u);
  EXPECT_EQ(settings.keys.trusted[0].file, s.root + "/trusted-keys.d/minisign.pub");  // sorted
  EXPECT_TRUE(settings.keys.revoked.empty());

  // No folder, or no pinned key: nothing is enforced (the monitor works as without keys).
  EXPECT_FALSE(linux_impl::ReadTrustSettings({s.temp / "none", false}).Enforced());
  std::filesystem::remove_all(s.root + "/trusted-keys.d");
  EXPECT_FALSE(s.Read().Enforced());
}

TEST(TrustSettings, AnyDoubtFailsClosedNamingTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make root-owned settings";
  struct Case {
    const char* what;
    std::function<void(const std::string& root)> spoil;
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      {"folder owned by a user", [](const std::string& r) { (void)chown(r.c_str(), 1000, 1000); }, "",
       "owned by uid 1000, not root"},
      {"folder writable by others", [](const std::string& r) { chmod(r.c_str(), 0777); }, "",
       "writable by group or others"},
      {"key folder writable by group",
       [](const std::string& r) { chmod((r + "/trusted-keys.d").c_str(), 0775); }, "/trusted-keys.d",
       "writable by group or others"},
      {"key file owned by a user",
       [](const std::string& r) { (void)chown((r + "/trusted-keys.d/signify.pub").c_str(), 1000, 0); },
       "/trusted-keys.d/signify.pub", "owned by uid 1000"},
      {"key file writable by others",
       [](const std::string& r) { chmod((r + "/trusted-keys.d/signify.pub").c_str(), 0646); },
       "/trusted-keys.d/signify.pub", "writable by group or others"},
      {"key file is a link",
       [](const std::string& r) { symlink("/dev/null", (r + "/trusted-keys.d/link.pub").c_str()); },
       "/trusted-keys.d/link.pub", "a symbolic link"},
      {"key file is a FIFO",
       [](const std::string& r) { mkfifo((r + "/trusted-keys.d/fifo.pub").c_str(), 0644); },
       "/trusted-keys.d/fifo.pub", "not a regular file"},
      {"key file is not a key",
       [](const std::string& r) { writeText(r + "/trusted-keys.d/bad.pub", "hello\n"); },
       "/trusted-keys.d/bad.pub", "not a public key"},
      {"revoked folder is a link",
       [](const std::string& r) {
         std::filesystem::remove_all(r + "/revoked-keys.d");
         symlink("/tmp", (r + "/revoked-keys.d").c_str());
       },
       "/revoked-keys.d", "not a folder"},
      {"revoked key owned by a user",
       [](const std::string& r) {
         writeText(r + "/revoked-keys.d/old.pub", Fixture("signify.pub"));
         (void)chown((r + "/revoked-keys.d/old.pub").c_str(), 1000, 0);
       },
       "/revoked-keys.d/old.pub", "owned by uid 1000"},
  };
  for (const auto& c : cases) {
    Settings s;
    c.spoil(s.root);
    const auto settings = s.Read();
    EXPECT_TRUE(settings.Enforced()) << c.what;
    ASSERT_TRUE(settings.unsafe) << c.what;
    EXPECT_EQ(settings.unsafe->rfind(s.root + c.file + ": ", 0), 0u) << c.what << ": " << *settings.unsafe;
    EXPECT_NE(settings.unsafe->find(c.reason), std::string::npos) << c.what << ": " << *settings.unsafe;
  }

  // A folder above the settings that a user can write.
  Settings s;
  (void)chown(s.temp.path().c_str(), 1000, 1000);
  const auto settings = s.Read();
  ASSERT_TRUE(settings.unsafe);
  EXPECT_EQ(*settings.unsafe, s.temp.path() + ": owned by uid 1000, not root");
}

TEST(TrustSettings, EnvironmentOnlyChoosesAmongSafeFolders) {
  {
    ScopedEnv env(linux_impl::kSettingsEnvironment, nullptr);
    EXPECT_EQ(linux_impl::AdministratorSettingsFolder().path, DM_SETTINGS_DIR);
    EXPECT_FALSE(linux_impl::AdministratorSettingsFolder().fromEnvironment);
  }
  ScopedEnv env(linux_impl::kSettingsEnvironment, "relative/folder");
  const auto folder = linux_impl::AdministratorSettingsFolder();
  EXPECT_TRUE(folder.fromEnvironment);
  const auto settings = linux_impl::ReadTrustSettings(folder);
  ASSERT_TRUE(settings.unsafe);
  EXPECT_EQ(*settings.unsafe, "relative/folder: not an absolute path");
}

TEST(TrustSettings, AdministratorFeatureSetObeysTheRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make root-owned settings";
  Settings s;
  std::optional<std::string> unsafe;
  EXPECT_FALSE(linux_impl::AdministratorFeatureSet({s.root, false}, unsafe));
  EXPECT_FALSE(unsafe);
  writeText(s.root + "/FeatureSet.dat", "x");
  EXPECT_EQ(linux_impl::AdministratorFeatureSet({s.root, false}, unsafe), s.root + "/FeatureSet.dat");
  EXPECT_FALSE(unsafe);

  // Beside good keys, read first as the monitor does: they do not vouch for the feature set.
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> spoil;
    std::string reason;
  };
  const Case cases[] = {
      {"writable by group", [](const std::string& f) { chmod(f.c_str(), 0664); }, "writable by group or others"},
      {"owned by a user", [](const std::string& f) { (void)chown(f.c_str(), 1000, 1000); },
       "owned by uid 1000, not root"},
      {"a link to a good file",
       [&](const std::string& f) {
         writeText(s.temp / "good.dat", "x");
         std::filesystem::remove(f);
         (void)symlink((s.temp / "good.dat").c_str(), f.c_str());
       },
       "a symbolic link"},
      {"a FIFO",
       [](const std::string& f) {
         std::filesystem::remove(f);
         mkfifo(f.c_str(), 0644);
       },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    Settings fresh;
    const std::string file = fresh.root + "/FeatureSet.dat";
    writeText(file, "x");
    const auto keys = fresh.Read();
    ASSERT_FALSE(keys.unsafe) << c.what << ": " << *keys.unsafe;
    ASSERT_EQ(keys.keys.trusted.size(), 2u) << c.what;
    c.spoil(file);
    std::optional<std::string> doubt;
    EXPECT_FALSE(linux_impl::AdministratorFeatureSet({fresh.root, false}, doubt)) << c.what;
    ASSERT_TRUE(doubt) << c.what;
    EXPECT_EQ(*doubt, file + ": " + c.reason) << c.what;
  }
}

namespace {

// A bundle signed with the signify fixture key, as `featureset sign` leaves it.
std::string SignedBundle(const TempDir& temp) {
  const std::string bundle = temp / "stick/Tavelo.app";
  writeText(bundle + "/Contents/Info.plist", "<plist/>\n");
  trust::Manifest manifest;
  manifest.bundle = "Tavelo.app";
  std::string error;
  EXPECT_TRUE(linux_impl::ListBundleTree(bundle, manifest, error)) << error;
  const std::string list = trust::FormatManifest(manifest);
  const auto key = trust::ParseSecretKey(Fixture("signify.sec"), error);
  EXPECT_TRUE(key) << error;
  writeText(bundle + ".manifest", list);
  writeText(bundle + ".manifest.sig", key ? *trust::SignifySign(*key, "verify with signify.pub", list) : "");
  return bundle;
}

// What the monitor makes of the settings at `root` for `bundle`: whether signatures are
// required, and if so the verdict ("approved" or the refusal).
std::string Verdict(const std::string& root, const std::string& bundle) {
  const auto settings = linux_impl::ReadTrustSettings({root, false});
  if (!settings.Enforced()) return "not required";
  const auto check = linux_impl::LinuxBundleTrust().checkSignature(bundle, settings);
  return check.accepted ? "approved" : check.reason;
}

// The same, read by an ordinary user (the monitor does not run as root).
std::string VerdictAsUser(const std::string& root, const std::string& bundle) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string verdict = setgid(65534) == 0 && setuid(65534) == 0 ? Verdict(root, bundle) : "setuid failed";
    (void)!write(fds[1], verdict.data(), verdict.size());
    _exit(0);
  }
  close(fds[1]);
  std::string verdict;
  char buffer[512];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) verdict.append(buffer, size_t(got));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return verdict;
}

}  // namespace

// One rule for the monitor, --check and featureset verify: signatures are required as soon
// as any key file is in either folder, or anything there is in doubt.
TEST(TrustSettings, SignaturesAreRequiredOnceAnyKeyFileIsThere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make root-owned settings";
  const auto move = [](const std::string& r, const char* from, const char* to) {
    std::filesystem::rename(r + from, r + to);
  };
  struct Case {
    const char* what;
    std::function<void(const std::string& root)> change;
    const char* verdict;  // "not required", "approved", or the start of the refusal
    bool asUser = false;
  };
  const Case cases[] = {
      {"no folder", [](const std::string& r) { std::filesystem::remove_all(r); }, "not required"},
      {"empty folders",
       [](const std::string& r) {
         std::filesystem::remove(r + "/trusted-keys.d/signify.pub");
         std::filesystem::remove(r + "/trusted-keys.d/minisign.pub");
       },
       "not required"},
      {"only trusted", [](const std::string&) {}, "approved"},
      {"only revoked: the last key withdrawn",
       [&](const std::string& r) {
         move(r, "/trusted-keys.d/signify.pub", "/revoked-keys.d/signify.pub");
         std::filesystem::remove(r + "/trusted-keys.d/minisign.pub");
       },
       "key withdrawn"},
      {"only revoked: another key withdrawn",
       [&](const std::string& r) {
         move(r, "/trusted-keys.d/minisign.pub", "/revoked-keys.d/minisign.pub");
         std::filesystem::remove(r + "/trusted-keys.d/signify.pub");
       },
       "signed by an unknown key"},
      {"both",
       [](const std::string& r) { writeText(r + "/revoked-keys.d/signify.pub", Fixture("signify.pub")); },
       "key withdrawn"},
      {"unsafe, no key",
       [](const std::string& r) {
         std::filesystem::remove(r + "/trusted-keys.d/signify.pub");
         std::filesystem::remove(r + "/trusted-keys.d/minisign.pub");
         chmod((r + "/revoked-keys.d").c_str(), 0777);
       },
       "the administrator's settings are unsafe: "},
      // Read after the good keys (sorted): the doubt still wins over the keys read so far.
      {"unsafe file after good keys",
       [](const std::string& r) {
         writeText(r + "/trusted-keys.d/zz.pub", Fixture("signify.pub"));
         (void)chown((r + "/trusted-keys.d/zz.pub").c_str(), 1000, 0);
       },
       "the administrator's settings are unsafe: "},
      // The reader goes by name, the folder's listing by its own order: after good keys in
      // either order, the doubt wins.
      {"unsafe file after good keys in the folder's listing",
       [](const std::string& r) {
         EXPECT_TRUE(PlaceAfterAKeyInListingOnly(r + "/trusted-keys.d", KeyWritableByOthers)) << "fixture";
       },
       "the administrator's settings are unsafe: "},
      {"unsafe withdrawn file after a good withdrawn key",
       [](const std::string& r) {
         writeText(r + "/revoked-keys.d/old.pub", Fixture("minisign.pub"));
         LinkedKey(r + "/revoked-keys.d/zz.pub");
       },
       "the administrator's settings are unsafe: "},
      {"unsafe withdrawn file after a good withdrawn key in the folder's listing",
       [](const std::string& r) {
         writeText(r + "/revoked-keys.d/old.pub", Fixture("minisign.pub"));
         EXPECT_TRUE(PlaceAfterAKeyInListingOnly(r + "/revoked-keys.d", ForeignOwnedKey)) << "fixture";
       },
       "the administrator's settings are unsafe: "},
      {"withdrawn file that is not a key after a good withdrawn key",
       [](const std::string& r) {
         writeText(r + "/revoked-keys.d/old.pub", Fixture("minisign.pub"));
         NotAKey(r + "/revoked-keys.d/zz.pub");
       },
       "the administrator's settings are unsafe: "},
      // The fixture for the cases above: the good withdrawn key alone withdraws another key.
      {"another key withdrawn beside the pinned ones",
       [](const std::string& r) { writeText(r + "/revoked-keys.d/old.pub", Fixture("minisign.pub")); },
       "approved"},
      {"unreadable key file after a good key",
       [](const std::string& r) { chmod((r + "/trusted-keys.d/signify.pub").c_str(), 0600); },
       "the administrator's settings are unsafe: ", true},
      {"unreadable key folder",
       [](const std::string& r) { chmod((r + "/revoked-keys.d").c_str(), 0700); },
       "the administrator's settings are unsafe: ", true},
  };
  for (const auto& c : cases) {
    Settings s;
    chmod(s.temp.path().c_str(), 0755);
    const std::string bundle = SignedBundle(s.temp);
    c.change(s.root);
    const std::string verdict = c.asUser ? VerdictAsUser(s.root, bundle) : Verdict(s.root, bundle);
    EXPECT_EQ(verdict.rfind(c.verdict, 0), 0u) << c.what << ": " << verdict;
  }
}

// The user's environment can add to what the administrator's folder requires, never remove
// it: a root-made folder without keys does not switch the pinned keys off.
TEST(TrustSettings, EnvironmentCannotSwitchTheAdministratorsKeysOff) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make root-owned settings";
  Settings administrator;  // pins the signify and minisign keys
  TempDir other;
  chmod(other.path().c_str(), 0755);
  const auto fromEnvironment = [&](const std::string& root) {
    return linux_impl::ReadTrustSettings({root, true}, administrator.root);
  };
  // A folder without keys: the administrator's keys still hold.
  auto settings = fromEnvironment(other.path());
  EXPECT_TRUE(settings.Enforced());
  EXPECT_EQ(settings.keys.trusted.size(), 2u);
  // A folder pinning another key: not pinned for that; its withdrawn keys count.
  writeText(other / "trusted-keys.d/extra.pub", Fixture("minisign.pub"));
  writeText(other / "revoked-keys.d/old.pub", Fixture("signify.pub"));
  for (const char* dir : {"/trusted-keys.d", "/revoked-keys.d"}) chmod((other.path() + dir).c_str(), 0755);
  std::filesystem::remove(administrator.root + "/trusted-keys.d/minisign.pub");
  settings = fromEnvironment(other.path());
  ASSERT_EQ(settings.keys.trusted.size(), 1u);
  EXPECT_EQ(settings.keys.trusted[0].file, administrator.root + "/trusted-keys.d/signify.pub");
  ASSERT_EQ(settings.keys.revoked.size(), 1u);
  // Unsafe settings of the administrator stay unsafe.
  chmod((administrator.root + "/revoked-keys.d").c_str(), 0777);
  EXPECT_TRUE(fromEnvironment(other.path()).unsafe);
  // Without the administrator's keys the environment's folder counts alone (tests, staging).
  EXPECT_EQ(linux_impl::ReadTrustSettings({other.path(), true}, other / "none").keys.trusted.size(), 1u);
}
