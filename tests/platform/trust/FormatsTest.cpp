// Keys, signatures and the primitives under them: known answers, the files the stock tools
// write, and the malformed forms a stick or a careless edit can bring.

#include <gtest/gtest.h>

#include <string>

#include "platform/trust/Crypto.h"
#include "platform/trust/KeyFiles.h"
#include "tests/support/TrustData.h"

namespace trust = platform::trust;

namespace {

// Checks key and signature handling against published vectors, fixture files and keys generated on
// the spot. The file tests parse text, then compare fields or verify a signature over known bytes,
// so a parser that accepts a file but misreads it still fails. Refusals are tried on input that is
// often one detail away from a valid form, in places together with the error text. The tests share
// no mutable state, but the signify fixtures must belong together: public key, secret key and
// signature are compared by key number.
template <size_t N>
std::array<uint8_t, N> Hex(const std::string& text) {
  auto bytes = trust::HexDecode(text, N);
  EXPECT_TRUE(bytes) << text;
  std::array<uint8_t, N> out{};
  // A failed EXPECT does not leave the function, so the copy is guarded and the caller gets N zero
  // bytes. The copy relies on HexDecode returning no more than the N bytes it was asked for.
  if (bytes) std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

TEST(TrustCrypto, KnownAnswers) {
  // RFC 8032, section 7.1, test 1 (the empty message).
  const auto seed = Hex<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const auto key = Hex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const auto signature = Hex<64>(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_EQ(trust::Ed25519PublicFromSeed(seed), key);
  EXPECT_EQ(trust::Ed25519Sign(seed, {}), signature);
  EXPECT_TRUE(trust::Ed25519Verify(key, {}, signature));
  auto flipped = signature;
  // Byte 10 lies in the first half of the 64-byte signature, the encoded point R; a single changed
  // bit there must be enough to fail verification.
  flipped[10] ^= 1;
  EXPECT_FALSE(trust::Ed25519Verify(key, {}, flipped));
  EXPECT_FALSE(trust::Ed25519Verify(key, trust::Bytes("x"), signature));

  EXPECT_EQ(trust::HexEncode(trust::DigestOf(trust::DigestKind::Sha256, trust::Bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(trust::HexEncode(trust::DigestOf(trust::DigestKind::Blake2b512, trust::Bytes("abc"))),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  // Piece by piece gives the same as at once.
  trust::Digest digest(trust::DigestKind::Sha512);
  // Pieces of one and two bytes make up "abc", so the digest must not depend on where the input
  // was split.
  digest.Update(std::string_view("a"));
  digest.Update(std::string_view("bc"));
  EXPECT_EQ(digest.Final(), trust::DigestOf(trust::DigestKind::Sha512, trust::Bytes("abc")));
}

TEST(TrustCrypto, Base64HasOneReadingPerText) {
  EXPECT_EQ(trust::Base64Decode("YWJj"), std::vector<uint8_t>({'a', 'b', 'c'}));
  EXPECT_EQ(trust::Base64Decode("YQ=="), std::vector<uint8_t>({'a'}));
  // Padding, length and unused bits are all strict. "YQ==" is 011000 010000: the first eight bits
  // are 'a' and the last four are zero. "YR==" ends in 010001, so a decoder that dropped the spare
  // bits would read 'a' from it too, giving two texts for one value.
  for (const char* bad : {"", "YQ=", "YQ", "Y Q==", "YQ==YQ==", "Y===", "YR==", "YWJj\n", "YW=j",
                          "====", "YW*j"})
    EXPECT_FALSE(trust::Base64Decode(bad)) << bad;
}

TEST(TrustKeys, ReadsWhatTheStockToolsWrite) {
  std::string error;
  const auto signify = trust::ParsePublicKey(Fixture("signify.pub"), error);
  ASSERT_TRUE(signify) << error;
  EXPECT_EQ(signify->comment, "fixture public key");
  const auto minisign = trust::ParsePublicKey(Fixture("minisign.pub"), error);
  ASSERT_TRUE(minisign) << error;
  // minisign names its key by the number it prints.
  EXPECT_EQ(minisign->comment, "minisign public key " + trust::KeyNumberText(minisign->number));

  const std::string message = Fixture("message");
  const auto bySignify = trust::ParseSignifySignature(Fixture("message.sig"), error);
  ASSERT_TRUE(bySignify) << error;
  EXPECT_EQ(bySignify->number, signify->number);
  // A detached signature carries no message, so the caller must supply the bytes to verify.
  EXPECT_FALSE(bySignify->embeddedMessage);
  EXPECT_TRUE(trust::SignatureVerifies(*bySignify, signify->key, trust::Bytes(message)));
  EXPECT_FALSE(trust::SignatureVerifies(*bySignify, signify->key, trust::Bytes(message + " ")));

  struct Case {
    const char* file;
    trust::SignatureForm form;
    const char* trusted;
  };
  // The two forms differ in what is signed: legacy signs the message itself, prehashed signs its
  // BLAKE2b-512 digest. The parsed form has to reach SignatureVerifies, or one of them would be
  // checked over the wrong bytes.
  for (const Case& c : {Case{"message.legacy.minisig", trust::SignatureForm::MinisignLegacy, "fixture legacy"},
                        Case{"message.prehashed.minisig", trust::SignatureForm::MinisignPrehashed,
                             "fixture prehashed"}}) {
    SCOPED_TRACE(c.file);
    auto signature = trust::ParseMinisignSignature(Fixture(c.file), error);
    ASSERT_TRUE(signature) << error;
    EXPECT_EQ(signature->form, c.form);
    EXPECT_EQ(signature->trustedComment, c.trusted);
    EXPECT_EQ(signature->number, minisign->number);
    EXPECT_TRUE(trust::SignatureVerifies(*signature, minisign->key, trust::Bytes(message)));
    // SignatureVerifies is handed the bare key without its number, so this fails on the
    // mathematics alone. Matching numbers to pick a key is the caller's step.
    EXPECT_FALSE(trust::SignatureVerifies(*signature, signify->key, trust::Bytes(message)));
    EXPECT_FALSE(trust::SignatureVerifies(*signature, minisign->key, trust::Bytes(message + "x")));
    // The trusted comment is signed too.
    signature->trustedComment += "!";
    EXPECT_FALSE(trust::SignatureVerifies(*signature, minisign->key, trust::Bytes(message)));
  }
}

TEST(TrustKeys, SecretKeys) {
  std::string error;
  const auto key = trust::ParseSecretKey(Fixture("signify.sec"), error);
  ASSERT_TRUE(key) << error;
  const auto pub = trust::ParsePublicKey(Fixture("signify.pub"), error);
  ASSERT_TRUE(pub);
  EXPECT_EQ(key->number, pub->number);
  // The public half kept in the secret key must equal the published one, or holders of signify.pub
  // could not verify what this key signs.
  EXPECT_EQ(key->publicKey, pub->key);

  EXPECT_FALSE(trust::ParseSecretKey(Fixture("protected.sec"), error));
  // The wording counts here: the refusal must mention both the passphrase and signify, not merely
  // fail.
  EXPECT_NE(error.find("passphrase"), std::string::npos) << error;
  EXPECT_NE(error.find("signify"), std::string::npos) << error;
  // Public key files also consist of a comment line and a Base64 line, so the layout alone must
  // not let them pass as secret keys.
  EXPECT_FALSE(trust::ParseSecretKey(Fixture("signify.pub"), error));
  EXPECT_FALSE(trust::ParseSecretKey(Fixture("minisign.pub"), error));

  // A generated key survives its own format and signs what the stock format verifies.
  auto fresh = trust::GenerateSecretKey("made here");
  ASSERT_TRUE(fresh);
  // The caller supplies the salt; the 13 bytes not listed are zero. Only the seed and number are
  // compared after the round trip.
  const std::array<uint8_t, 16> salt{1, 2, 3};
  const auto again = trust::ParseSecretKey(trust::FormatSecretKey(*fresh, salt), error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->seed, fresh->seed);
  EXPECT_EQ(again->number, fresh->number);
  const auto signed_ = trust::SignifySign(*again, "verify with made.pub", "list\n");
  ASSERT_TRUE(signed_);
  const auto signature = trust::ParseSignifySignature(*signed_, error);
  ASSERT_TRUE(signature) << error;
  // SignifySign puts the message into its output, and the parser must return it whole, with its
  // final newline, because that byte is signed as well.
  EXPECT_EQ(signature->embeddedMessage, std::optional<std::string>("list\n"));
  EXPECT_TRUE(trust::SignatureVerifies(*signature, fresh->publicKey, trust::Bytes("list\n")));

  // A damaged key is refused by its checksum, not used to make signatures nobody verifies.
  std::string damaged = Fixture("signify.sec");
  // Takes the Base64 line without its newline, which the strict decoder would refuse. With the
  // first newline at 20 and a size of 30, it starts at 21 and takes 30 - 20 - 2 = 8 characters,
  // leaving out the newline at 29.
  auto bytes = trust::Base64Decode(damaged.substr(damaged.find('\n') + 1, damaged.size() - damaged.find('\n') - 2));
  ASSERT_TRUE(bytes);
  (*bytes)[60] ^= 1;
  // The flipped bit leaves the length and the Base64 valid, so the parser can only notice the
  // damage by comparing the checksum.
  EXPECT_FALSE(trust::ParseSecretKey("untrusted comment: x\n" + trust::Base64Encode(*bytes) + "\n", error));
  EXPECT_NE(error.find("checksum"), std::string::npos) << error;
}

TEST(TrustKeys, MalformedFilesAreRefused) {
  const std::string pub = Fixture("signify.pub");
  // Keeps its final newline, so a row can put another first line before it and still have a
  // complete file.
  const std::string line2 = pub.substr(pub.find('\n') + 1);
  auto body = [](const std::string& binary) { return trust::Base64Encode(trust::Bytes(binary)); };
  const std::string zeros40(40, '\0');
  struct Case {
    const char* what;
    std::string text;
  };
  // A well-formed key body is 42 bytes: "Ed" and 40 more. The length rows miss by one on either
  // side, 41 and 43, while the "Xy" row has the right length so that only the algorithm is at
  // fault. The NUL row passes its length of 23 explicitly, since a plain C string would end at the
  // NUL.
  const Case cases[] = {
      {"empty", ""},
      {"no comment line", line2},
      {"other comment prefix", "comment: x\n" + line2},
      {"no key line", "untrusted comment: x\n"},
      {"not base64", "untrusted comment: x\n!!!!\n"},
      {"too short", "untrusted comment: x\n" + body("Ed" + zeros40.substr(1)) + "\n"},
      {"too long", "untrusted comment: x\n" + body("Ed" + zeros40 + std::string(1, '\0')) + "\n"},
      {"other algorithm", "untrusted comment: x\n" + body("Xy" + zeros40) + "\n"},
      {"text after the key", pub + "more\n"},
      {"NUL in the comment", std::string("untrusted comment: a\0b\n", 23) + line2},
      {"huge comment", "untrusted comment: " + std::string(2000, 'c') + "\n" + line2},
      {"huge file", pub + std::string(5000, '\n')},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a message left by an earlier row cannot satisfy the check
    // for a non-empty error.
    std::string error;
    EXPECT_FALSE(trust::ParsePublicKey(c.text, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  EXPECT_TRUE(trust::ParsePublicKey(pub.substr(0, pub.size() - 1), error)) << "no final newline: " << error;

  // Signatures: signify's two lines only with a .sig, minisign's four with a .minisig.
  const std::string minisig = Fixture("message.legacy.minisig");
  EXPECT_FALSE(trust::ParseMinisignSignature(Fixture("message.sig"), error));
  EXPECT_FALSE(trust::ParseMinisignSignature(minisig + "extra\n", error));
  EXPECT_FALSE(trust::ParseMinisignSignature(minisig.substr(0, minisig.find("trusted comment")), error));
  EXPECT_FALSE(trust::ParseSignifySignature(pub, error));  // a key is not a signature
}
