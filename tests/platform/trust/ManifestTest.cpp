// The checksum list and the comparison of a bundle with it.

#include <gtest/gtest.h>

#include <string>

#include "platform/trust/KeySet.h"
#include "platform/trust/Manifest.h"
#include "platform/trust/ManifestCheck.h"

namespace trust = platform::trust;

namespace {

// Tests the path from checksum list to verdict: text is parsed into a map of names to digests, a
// check compares that map with the entries reported to it, and a key set decides whether a
// signature over a list counts. Digests are made up, so no real files are hashed. Parsed names are
// relative to the bundle, while list text and problem messages carry the bundle name in front. A
// check collects its findings in call order and learns what is missing only at Finish.
const std::string kDigestA(64, 'a');
// Parentheses matter: with braces the initializer-list constructor would win and give the two
// characters "@b" instead of 64 digits.
const std::string kDigestB(64, 'b');

// Does no checking of its own, so the tests can pass malformed names and digests through it.
std::string Line(const std::string& name, const std::string& digest = kDigestA) {
  return "SHA256 (" + name + ") = " + digest + "\n";
}

// Only for valid digests: the result is dereferenced unchecked, so `hex` must be 64 hex digits for
// the 32 bytes.
std::vector<uint8_t> DigestBytes(const std::string& hex) { return *trust::HexDecode(hex, 32); }

}  // namespace

TEST(TrustManifest, ReadsTheTaggedForm) {
  // Any order; what featureset writes is sorted, as sha256sum writes each line.
  const std::string text = Line("Tavelo.app/Contents/MacOS/Tavelo", kDigestB) +
                           Line("Tavelo.app/Contents/Info.plist") +
                           Line("Tavelo.app/Contents/Resources/a name with ) = in it");
  std::string error;
  const auto manifest = trust::ParseManifest(text, "Tavelo.app", error);
  ASSERT_TRUE(manifest) << error;
  ASSERT_EQ(manifest->files.size(), 3u);
  EXPECT_EQ(trust::HexEncode(manifest->files.at("Contents/MacOS/Tavelo")), kDigestB);
  // The name itself contains ") = ". Splitting at the first one would leave "a name with " as the
  // name and "in it) = aaa..." as the digest, so the parser has to find the separator before the
  // real digest.
  EXPECT_TRUE(manifest->files.count("Contents/Resources/a name with ) = in it"));
  const std::string sorted = trust::FormatManifest(*manifest);
  // Formatting puts the bundle name back and sorts by name, so Info.plist comes before MacOS
  // although it was listed second.
  EXPECT_EQ(sorted, Line("Tavelo.app/Contents/Info.plist") + Line("Tavelo.app/Contents/MacOS/Tavelo", kDigestB) +
                        Line("Tavelo.app/Contents/Resources/a name with ) = in it"));
  EXPECT_TRUE(trust::ParseManifest(sorted, "Tavelo.app", error));
}

TEST(TrustManifest, RefusesWhatCouldMisleadTheCheck) {
  const std::string good = Line("Tavelo.app/Contents/Info.plist");
  struct Case {
    const char* what;
    std::string text;
    const char* says;
  };
  // Each row must fail for its own reason, which is why `says` is checked too. "Tavelo.app/../x"
  // has the right prefix, so a prefix test alone would let it through. The backslash row holds a
  // literal backslash followed by 'n', not a newline. A repeated name is refused even when both
  // digests agree.
  const Case cases[] = {
      {"parent folder", good + Line("Tavelo.app/../x"), "line 2: Tavelo.app/../x leaves the bundle"},
      {"bare parent", Line("../x"), "leaves the bundle"},
      {"absolute", Line("/etc/passwd"), "leaves the bundle"},
      {"another bundle", Line("Other.app/Contents/Info.plist"), "is not inside Tavelo.app"},
      {"the bundle itself", Line("Tavelo.app"), "is not inside"},
      {"listed twice", good + good, "line 2: Tavelo.app/Contents/Info.plist is listed twice"},
      {"empty component", Line("Tavelo.app//x"), "not a well-formed name"},
      {"dot component", Line("Tavelo.app/./x"), "not a well-formed name"},
      {"trailing slash", Line("Tavelo.app/x/"), "not a well-formed name"},
      {"backslash", Line("Tavelo.app/a\\nb"), "not a well-formed name"},
      {"control character", Line("Tavelo.app/a\rb"), "not a well-formed name"},
      {"upper-case digest", Line("Tavelo.app/x", std::string(64, 'A')), "lower-case"},
      {"short digest", Line("Tavelo.app/x", std::string(63, 'a')), "lower-case"},
      {"other algorithm", "SHA512 (Tavelo.app/x) = " + kDigestA + "\n", "not of the form"},
      {"GNU form", kDigestA + "  Tavelo.app/x\n", "not of the form"},
      {"cut short", good.substr(0, good.size() - 1), "newline"},
      {"empty", "", "lists no file"},
      {"blank line", good + "\n", "line 2"},
      {"long component", Line("Tavelo.app/" + std::string(256, 'n')), "not a well-formed name"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(trust::ParseManifest(c.text, "Tavelo.app", error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
}

TEST(TrustManifest, CheckNamesEveryDifference) {
  std::string error;
  const auto manifest = trust::ParseManifest(
      Line("T.app/Contents/Info.plist") + Line("T.app/Contents/MacOS/T", kDigestB) + Line("T.app/gone"),
      "T.app", error);
  ASSERT_TRUE(manifest) << error;
  trust::ManifestCheck check(*manifest);
  // The name is given relative to the bundle, as the manifest stores it, and the digest matches,
  // so nothing is recorded yet.
  check.RegularFile("Contents/Info.plist", DigestBytes(kDigestA));
  EXPECT_FALSE(check.Failed());
  check.RegularFile("Contents/MacOS/T", DigestBytes(kDigestA));
  check.RegularFile("Contents/extra", DigestBytes(kDigestA));
  check.SpecialEntry("Contents/link", "symbolic link");
  // The digest is right this time as well; meeting a name a second time is a problem in itself.
  check.RegularFile("Contents/Info.plist", DigestBytes(kDigestA));
  check.Finish();
  // A second Finish must not report "gone" again; the expected list below has it once.
  check.Finish();
  EXPECT_EQ(check.Problems(), (std::vector<std::string>{
                                  "T.app/Contents/MacOS/T does not match",
                                  "T.app/Contents/extra is not listed",
                                  "T.app/Contents/link is not listed (a symbolic link)",
                                  "T.app/Contents/Info.plist was met twice",
                                  "T.app/gone is missing",
                              }));
  // Each with its kind and the name it is about, for reports that never read the wording.
  using P = trust::ManifestProblem;
  std::vector<std::pair<P, std::string>> differences;
  for (const auto& d : check.Differences()) differences.emplace_back(d.kind, d.name);
  // Names stay relative here, unlike in Problems. An unlisted file and an unlisted link share one
  // kind, and only the problem text tells them apart.
  EXPECT_EQ(differences, (std::vector<std::pair<P, std::string>>{{P::kMismatch, "Contents/MacOS/T"},
                                                                 {P::kNotListed, "Contents/extra"},
                                                                 {P::kNotListed, "Contents/link"},
                                                                 {P::kMetTwice, "Contents/Info.plist"},
                                                                 {P::kMissing, "gone"}}));
  // A new check is needed because the first one has already failed and would hide the result.
  trust::ManifestCheck empty(*manifest);
  empty.RegularFile("Contents/Info.plist", {});  // a digest the library could not make
  // Failed is true without Finish, so it comes from the empty digest and not from the files that
  // were never reported.
  EXPECT_TRUE(empty.Failed());
}

TEST(TrustKeySet, Verdicts) {
  auto make = [](const char* comment) {
    auto key = trust::GenerateSecretKey(comment);
    EXPECT_TRUE(key);
    return *key;
  };
  const auto admin = make("admin");
  const auto old = make("old");
  const auto stranger = make("stranger");
  auto entry = [](const trust::SecretKey& key, const char* file) {
    return trust::KeyEntry{file, trust::PublicKey{key.number, key.publicKey, ""}};
  };
  // Goes through the signify text and back, so the signatures under test are parsed ones.
  auto sign = [](const trust::SecretKey& key, const std::string& message) {
    std::string error;
    return *trust::ParseSignifySignature(*trust::SignifySign(key, "c", message), error);
  };
  // Changed step by step below, so the order of the cases matters.
  trust::KeySet keys;
  keys.trusted = {entry(old, "old.pub"), entry(admin, "admin.pub")};
  // The old key is in both lists, and the revoked entry has to win over the trusted one.
  keys.revoked = {entry(old, "revoked/old.pub")};
  const std::string list = "list\n";

  auto accepted = trust::CheckSignature(sign(admin, list), trust::Bytes(list), keys);
  EXPECT_EQ(accepted.verdict, trust::SignatureVerdict::Accepted);
  ASSERT_TRUE(accepted.key);
  EXPECT_EQ(accepted.key->file, "admin.pub");
  // Pinned and withdrawn: named by the pinned file.
  auto withdrawn = trust::CheckSignature(sign(old, list), trust::Bytes(list), keys);
  EXPECT_EQ(withdrawn.verdict, trust::SignatureVerdict::Withdrawn);
  ASSERT_TRUE(withdrawn.key);
  EXPECT_EQ(withdrawn.key->file, "old.pub");
  EXPECT_EQ(trust::CheckSignature(sign(stranger, list), trust::Bytes(list), keys).verdict,
            trust::SignatureVerdict::UnknownKey);
  // The key is known and its signature is genuine, but for "other\n". The verdict must rest on the
  // bytes passed in, not on the message the signature carries.
  EXPECT_EQ(trust::CheckSignature(sign(admin, "other\n"), trust::Bytes(list), keys).verdict,
            trust::SignatureVerdict::BadSignature);
  // A stranger's signature carrying a pinned key's number does not pass as that key's.
  auto forged = sign(stranger, list);
  // The number only selects which key to try. With the admin number the lookup succeeds, so the
  // verdict moves from UnknownKey to BadSignature.
  forged.number = admin.number;
  EXPECT_EQ(trust::CheckSignature(forged, trust::Bytes(list), keys).verdict,
            trust::SignatureVerdict::BadSignature);
  // Withdrawn only: still named as such.
  keys.trusted = {entry(admin, "admin.pub")};
  withdrawn = trust::CheckSignature(sign(old, list), trust::Bytes(list), keys);
  EXPECT_EQ(withdrawn.verdict, trust::SignatureVerdict::Withdrawn);
  ASSERT_TRUE(withdrawn.key);
  EXPECT_EQ(withdrawn.key->file, "revoked/old.pub");
  // No key with the signature's number at all.
  keys.revoked.clear();
  // The same signature was Withdrawn a moment ago: a revoked key is recognised only while its
  // entry stays in the set.
  EXPECT_EQ(trust::CheckSignature(sign(old, list), trust::Bytes(list), keys).verdict,
            trust::SignatureVerdict::UnknownKey);
}
