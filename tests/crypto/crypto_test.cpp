#include "crypto/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace crypto = crest::crypto;
using crypto::Alphabet;
using crypto::KeyKind;
using crypto::Padding;
using crypto::PrivateKey;
using crypto::PublicKey;

namespace {

using crest::Result;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string unhex(std::string_view h) {
  auto r = crypto::hex_decode(h);
  EXPECT_TRUE(r.has_value()) << h;
  return r.value_or("");
}

// Traditional PEM forms ("EC PRIVATE KEY", "RSA PRIVATE KEY"), optionally encrypted.
std::string traditional_pem(const PrivateKey& key, const char* pass = nullptr) {
  BIO* bio = BIO_new(BIO_s_mem());
  const EVP_CIPHER* cipher = pass ? EVP_aes_128_cbc() : nullptr;
  auto* kstr = reinterpret_cast<unsigned char*>(const_cast<char*>(pass));
  int klen = pass ? static_cast<int>(std::strlen(pass)) : 0;
  EXPECT_EQ(PEM_write_bio_PrivateKey_traditional(bio, key.get(), cipher, kstr, klen, nullptr, nullptr), 1);
  return bio_text(bio);
}

std::string pkcs8_encrypted_pem(const PrivateKey& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  char pass[] = "pw";
  EXPECT_EQ(PEM_write_bio_PKCS8PrivateKey(bio, key.get(), EVP_aes_128_cbc(), pass, 2, nullptr, nullptr), 1);
  return bio_text(bio);
}

PrivateKey make(KeyKind kind, int bits = 2048) {
  auto k = PrivateKey::generate(kind, bits);
  EXPECT_TRUE(k.has_value()) << k.error();
  return *k;
}

}  // namespace

TEST(Digest, KnownAnswers) {
  EXPECT_EQ(crypto::hex_lower(crypto::sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(crypto::hex_lower(crypto::sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(crypto::hex_lower(crypto::sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// RFC 4231 test cases 1, 2 and 6 (a key longer than the block is hashed first).
TEST(Hmac, Rfc4231) {
  struct Case {
    std::string key, data, h256, h384, h512;
  };
  const std::vector<Case> cases = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
       "be9d914eeb61f1702e696c203a126854"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
       "caeab1a34d4a6b4b636e070a38bce737"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
       "95e64f73f63f0aec8b915a985d786598"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::hex_lower(crypto::hmac_sha256(c.key, c.data)), c.h256) << c.data;
    EXPECT_EQ(crypto::hex_lower(crypto::hmac_sha384(c.key, c.data)), c.h384) << c.data;
    EXPECT_EQ(crypto::hex_lower(crypto::hmac_sha512(c.key, c.data)), c.h512) << c.data;
  }
  // An empty key is a valid HMAC key (zero-padded block), not an error.
  EXPECT_EQ(crypto::hmac_sha256("", "").size(), 32u);
}

TEST(Base64, Rfc4648VectorsInEveryForm) {
  struct Case {
    std::string plain, padded;
  };
  const std::vector<Case> cases = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
                                   {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                   {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    std::string bare = c.padded.substr(0, c.padded.find('='));
    EXPECT_EQ(crypto::base64_encode(c.plain), c.padded);
    EXPECT_EQ(crypto::base64_encode(c.plain, Alphabet::standard, Padding::none), bare);
    EXPECT_EQ(crypto::base64url_nopad(c.plain), bare);
    EXPECT_EQ(crypto::base64_decode(c.padded).value(), c.plain);
    EXPECT_EQ(crypto::base64_decode(bare, Alphabet::url, Padding::none).value(), c.plain);
    EXPECT_EQ(crypto::base64_decode(bare, Alphabet::standard, Padding::optional).value(), c.plain);
    EXPECT_EQ(crypto::base64_decode(c.padded, Alphabet::url, Padding::optional).value(), c.plain);
  }
  // The two alphabets differ in the last two symbols.
  const std::string high = "\xfb\xff\xbf";
  EXPECT_EQ(crypto::base64_encode(high), "+/+/");
  EXPECT_EQ(crypto::base64_encode(high, Alphabet::url), "-_-_");
  EXPECT_EQ(crypto::base64_decode("-_-_", Alphabet::url).value(), high);
}

TEST(Base64, StrictDecodingRefusesWithoutEchoingInput) {
  struct Case {
    std::string text;
    Alphabet alphabet;
    Padding padding;
  };
  const std::vector<Case> bad = {
      {"Zg", Alphabet::standard, Padding::required},      // padding missing
      {"Zg=", Alphabet::standard, Padding::required},     // short padding
      {"Zg=", Alphabet::standard, Padding::optional},     // padding present but not canonical
      {"Zm8==", Alphabet::standard, Padding::optional},   // excess padding
      {"Zg==", Alphabet::standard, Padding::none},        // padding where none is allowed
      {"Zh==", Alphabet::standard, Padding::required},    // non-zero trailing bits
      {"Zm9=", Alphabet::standard, Padding::required},    // non-zero trailing bits
      {"Z===", Alphabet::standard, Padding::required},
      {"Z", Alphabet::standard, Padding::none},           // a lone character is no byte
      {"Zm=v", Alphabet::standard, Padding::required},    // padding inside
      {"Zm9v\n", Alphabet::standard, Padding::optional},  // no white space
      {" Zm9v", Alphabet::standard, Padding::required},
      {"Zm-v", Alphabet::standard, Padding::required},    // url symbol in standard text
      {"Zm+v", Alphabet::url, Padding::required},         // standard symbol in url text
      {"Zm9v\xc3\xa9", Alphabet::standard, Padding::optional},
  };
  for (const auto& c : bad) {
    auto r = crypto::base64_decode(c.text, c.alphabet, c.padding);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().starts_with("invalid base64")) << r.error();
  }
  // The text may be a secret: the error names a position, never the content.
  auto r = crypto::base64_decode("c2VjcmV0S2V5V#aXRoAA");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid base64: unexpected character at offset 13");
}

TEST(Hex, EncodeDecode) {
  EXPECT_EQ(crypto::hex_upper("foobar"), "666F6F626172");
  EXPECT_EQ(crypto::hex_lower(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(crypto::hex_decode("666f6F626172").value(), "foobar");
  EXPECT_EQ(crypto::hex_decode("").value(), "");
  EXPECT_EQ(crypto::hex_decode("abc").error(), "invalid hex: odd length");
  EXPECT_EQ(crypto::hex_decode("a1zz").error(), "invalid hex: unexpected character at offset 2");
  EXPECT_EQ(crypto::hex_decode("a1bg").error(), "invalid hex: unexpected character at offset 3");
}

TEST(Util, RandomAndCompare) {
  auto a = crypto::random_bytes(16), b = crypto::random_bytes(16);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(crypto::random_bytes(0).value(), "");

  EXPECT_TRUE(crypto::constant_time_equal("", ""));
  EXPECT_TRUE(crypto::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(crypto::constant_time_equal("abc", "abd"));
  EXPECT_FALSE(crypto::constant_time_equal("abc", "abcd"));

  EXPECT_EQ(crypto::unescape_pem_newlines("-----BEGIN X-----\\nAB\\\\nCD\\n"), "-----BEGIN X-----\nAB\\\nCD\n");
  EXPECT_EQ(crypto::unescape_pem_newlines("trailing\\"), "trailing\\");
}

TEST(Keys, PemFormsLoadWithTheirKind) {
  struct Case {
    KeyKind kind;
    int bits;
  };
  for (auto c : {Case{KeyKind::ec_p256, 256}, Case{KeyKind::ed25519, 256}, Case{KeyKind::rsa, 2048}}) {
    PrivateKey key = make(c.kind);
    auto pkcs8 = key.to_pkcs8_pem();
    ASSERT_TRUE(pkcs8.has_value());
    EXPECT_TRUE(pkcs8->starts_with("-----BEGIN PRIVATE KEY-----"));
    for (const auto& loaded : {PrivateKey::from_pkcs8_pem(*pkcs8), PrivateKey::from_pem(*pkcs8)}) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error();
      EXPECT_EQ(loaded->kind(), c.kind);
      EXPECT_EQ(loaded->bits(), c.bits);
      EXPECT_EQ(loaded->public_key().to_pem().value(), key.public_key().to_pem().value());
    }
  }

  PrivateKey ec = make(KeyKind::ec_p256);
  std::string sec1 = traditional_pem(ec);
  ASSERT_TRUE(sec1.starts_with("-----BEGIN EC PRIVATE KEY-----"));
  EXPECT_EQ(PrivateKey::from_sec1_pem(sec1)->kind(), KeyKind::ec_p256);
  EXPECT_EQ(PrivateKey::from_pem(sec1)->kind(), KeyKind::ec_p256);

  PrivateKey rsa = make(KeyKind::rsa, 1024);
  std::string pkcs1 = traditional_pem(rsa);
  ASSERT_TRUE(pkcs1.starts_with("-----BEGIN RSA PRIVATE KEY-----"));
  EXPECT_EQ(PrivateKey::from_pkcs1_pem(pkcs1)->bits(), 1024);
  EXPECT_EQ(PrivateKey::from_pem(pkcs1)->kind(), KeyKind::rsa);

  // Pasted with escaped line breaks and surrounding text: loads once unescaped.
  std::string escaped;
  for (char ch : sec1) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  EXPECT_FALSE(PrivateKey::from_sec1_pem(escaped).has_value());
  EXPECT_TRUE(PrivateKey::from_sec1_pem("key:\n" + crypto::unescape_pem_newlines(escaped)).has_value());

  // A P-384 key loads but is not a P-256 key, and ECDSA refuses it.
  EVP_PKEY* p384 = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
  ASSERT_NE(p384, nullptr);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(bio, p384, nullptr, nullptr, 0, nullptr, nullptr);
  std::string p384_pem = bio_text(bio);
  EVP_PKEY_free(p384);
  auto other = PrivateKey::from_pem(p384_pem);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->kind(), KeyKind::other);
  EXPECT_EQ(crypto::ecdsa_p256_sign(*other, "m").error(), "ECDSA signing needs a P-256 key");
}

TEST(Keys, BadPemGivesClearErrorsWithoutKeyMaterial) {
  PrivateKey ec = make(KeyKind::ec_p256);
  std::string pkcs8 = ec.to_pkcs8_pem().value();
  std::string sec1 = traditional_pem(ec);
  // A run of body characters that must never show up in an error text.
  std::string body_piece = pkcs8.substr(pkcs8.find('\n') + 1, 20);

  std::string damaged = pkcs8;
  damaged[damaged.find('\n') + 5] = '*';
  // One whole body line: valid base64, but only part of the DER structure.
  std::string truncated = pkcs8.substr(0, pkcs8.find('\n') + 1 + 64) + "\n-----END PRIVATE KEY-----\n";

  struct Case {
    std::string pem;
    Result<PrivateKey> (*read)(std::string_view);
    std::string error;
  };
  const std::vector<Case> cases = {
      {sec1, &PrivateKey::from_pkcs1_pem, "no \"RSA PRIVATE KEY\" PEM block found"},
      {pkcs8, &PrivateKey::from_sec1_pem, "no \"EC PRIVATE KEY\" PEM block found"},
      {"", &PrivateKey::from_pkcs8_pem, "no \"PRIVATE KEY\" PEM block found"},
      {damaged, &PrivateKey::from_pkcs8_pem, "the \"PRIVATE KEY\" PEM block is damaged or encrypted"},
      {truncated, &PrivateKey::from_pkcs8_pem, "the \"PRIVATE KEY\" PEM block does not hold a valid PKCS#8 key"},
      // Encrypted keys fail at once instead of prompting for a passphrase.
      {traditional_pem(ec, "secret-pass"), &PrivateKey::from_sec1_pem,
       "the \"EC PRIVATE KEY\" PEM block is damaged or encrypted"},
      {pkcs8_encrypted_pem(ec), &PrivateKey::from_pem,
       "no private key PEM block found (PRIVATE KEY, EC PRIVATE KEY or RSA PRIVATE KEY)"},
      {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", &PrivateKey::from_pem,
       "no private key PEM block found (PRIVATE KEY, EC PRIVATE KEY or RSA PRIVATE KEY)"},
  };
  for (const auto& c : cases) {
    auto r = c.read(c.pem);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.error().find(body_piece), std::string::npos);
  }

  // An SEC1 body under the PKCS#1 label is a PKCS#1 error, not a crash or a key.
  std::string relabelled = sec1;
  for (auto [from, to] : {std::pair{"BEGIN EC PRIVATE", "BEGIN RSA PRIVATE"}, {"END EC PRIVATE", "END RSA PRIVATE"}})
    relabelled.replace(relabelled.find(from), std::strlen(from), to);
  EXPECT_EQ(PrivateKey::from_pkcs1_pem(relabelled).error(),
            "the \"RSA PRIVATE KEY\" PEM block does not hold a valid PKCS#1 key");

  EXPECT_FALSE(PrivateKey::ec_p256_from_scalar(std::string(32, '\0')).has_value());
  EXPECT_FALSE(PrivateKey::ec_p256_from_scalar(std::string(32, '\xff')).has_value());  // >= n
  EXPECT_FALSE(PrivateKey::ec_p256_from_scalar("short").has_value());
  EXPECT_FALSE(PrivateKey::ed25519_from_seed(std::string(31, 'a')).has_value());
  EXPECT_FALSE(PublicKey::ec_p256_from_point(std::string(65, '\x04')).has_value());  // not on the curve
}

// RFC 6979 A.2.5: P-256 with SHA-256. r fixes the nonce k, so matching r and s
// shows the deterministic nonce is the published one.
TEST(Ecdsa, Rfc6979DeterministicSignatures) {
  auto key = PrivateKey::ec_p256_from_scalar(unhex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"));
  ASSERT_TRUE(key.has_value()) << key.error();
  const std::string point = unhex(
      "04"
      "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
      "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
  EXPECT_EQ(key->public_key().raw().value(), point);
  auto pub = PublicKey::ec_p256_from_point(point);
  ASSERT_TRUE(pub.has_value());

  struct Case {
    std::string message, r, s;
  };
  const std::vector<Case> cases = {
      {"sample", "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {"test", "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
       "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
  };
  for (const auto& c : cases) {
    auto raw = crypto::ecdsa_p256_sign(*key, c.message);
    ASSERT_TRUE(raw.has_value()) << raw.error();
    EXPECT_EQ(crypto::hex_upper(*raw), c.r + c.s) << c.message;
    EXPECT_TRUE(crypto::ecdsa_p256_verify(*pub, c.message, *raw));
    EXPECT_FALSE(crypto::ecdsa_p256_verify(*pub, c.message + "!", *raw));

    auto der = crypto::ecdsa_p256_sign_der(*key, c.message);
    ASSERT_TRUE(der.has_value());
    EXPECT_EQ(crypto::ecdsa_der_to_raw(*der).value(), *raw);
    EXPECT_EQ(crypto::ecdsa_raw_to_der(*raw).value(), *der);
  }
  // "test" has a leading zero byte in s: the raw form keeps all 32 bytes.
  EXPECT_EQ(crypto::ecdsa_p256_sign(*key, "test")->size(), 64u);
}

TEST(Ecdsa, PemKeySignsVerifiablyAndRejectsBadSignatures) {
  PrivateKey key = make(KeyKind::ec_p256);
  auto loaded = PrivateKey::from_sec1_pem(traditional_pem(key));
  ASSERT_TRUE(loaded.has_value());
  auto a = crypto::ecdsa_p256_sign(*loaded, "header.claims");
  auto b = crypto::ecdsa_p256_sign(key, "header.claims");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(crypto::ecdsa_p256_verify(key.public_key(), "header.claims", *a));

  std::string flipped = *a;
  flipped[40] ^= 1;
  EXPECT_FALSE(crypto::ecdsa_p256_verify(key.public_key(), "header.claims", flipped));
  EXPECT_FALSE(crypto::ecdsa_p256_verify(key.public_key(), "header.claims", a->substr(0, 63)));
  EXPECT_FALSE(crypto::ecdsa_p256_verify(make(KeyKind::ed25519).public_key(), "header.claims", *a));

  auto der = crypto::ecdsa_raw_to_der(*a).value();
  EXPECT_FALSE(crypto::ecdsa_der_to_raw(der + "x").has_value());
  EXPECT_FALSE(crypto::ecdsa_der_to_raw("").has_value());
  EXPECT_FALSE(crypto::ecdsa_raw_to_der("short").has_value());
  EXPECT_EQ(crypto::ecdsa_p256_sign(make(KeyKind::ed25519), "m").error(), "ECDSA signing needs a P-256 key");
}

// RFC 8032 section 7.1, tests 1 to 3.
TEST(Ed25519, Rfc8032Vectors) {
  struct Case {
    std::string seed, pub, message, sig;
  };
  const std::vector<Case> cases = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    auto key = PrivateKey::ed25519_from_seed(unhex(c.seed));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(crypto::hex_lower(key->public_key().raw().value()), c.pub);
    const std::string message = unhex(c.message);
    auto sig = crypto::ed25519_sign(*key, message);
    ASSERT_TRUE(sig.has_value());
    EXPECT_EQ(crypto::hex_lower(*sig), c.sig);

    auto pub = PublicKey::ed25519_from_raw(unhex(c.pub));
    ASSERT_TRUE(pub.has_value());
    EXPECT_TRUE(crypto::ed25519_verify(*pub, message, *sig));
    EXPECT_FALSE(crypto::ed25519_verify(*pub, message + "x", *sig));
  }
  EXPECT_EQ(crypto::ed25519_sign(make(KeyKind::ec_p256), "m").error(), "Ed25519 signing needs an Ed25519 key");
}

TEST(RsaPss, SignsWithRandomSaltOf32Bytes) {
  PrivateKey key = make(KeyKind::rsa, 2048);
  auto loaded = PrivateKey::from_pkcs1_pem(traditional_pem(key));
  ASSERT_TRUE(loaded.has_value());
  const std::string message = "1700000000000GET/trade-api/v2/portfolio/balance";
  auto a = crypto::rsa_pss_sha256_sign(*loaded, message);
  auto b = crypto::rsa_pss_sha256_sign(*loaded, message);
  ASSERT_TRUE(a && b) << a.error();
  EXPECT_EQ(a->size(), 256u);
  EXPECT_NE(*a, *b);
  PublicKey pub = key.public_key();
  EXPECT_TRUE(crypto::rsa_pss_sha256_verify(pub, message, *a));
  EXPECT_TRUE(crypto::rsa_pss_sha256_verify(pub, message, *b));
  EXPECT_FALSE(crypto::rsa_pss_sha256_verify(pub, message + "x", *a));

  // An independent check that insists on SHA-256, MGF1-SHA-256 and salt 32.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256());
  EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32);
  const std::string digest = crypto::sha256(message);
  EXPECT_EQ(EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(a->data()), a->size(),
                            reinterpret_cast<const unsigned char*>(digest.data()), digest.size()),
            1);
  EVP_PKEY_CTX_free(ctx);

  // 512 bits cannot hold a SHA-256 PSS encoding with a 32-byte salt.
  EXPECT_EQ(crypto::rsa_pss_sha256_sign(make(KeyKind::rsa, 512), message).error(),
            "the RSA key is too short for PSS with SHA-256 and a 32-byte salt");
  EXPECT_EQ(crypto::rsa_pss_sha256_sign(make(KeyKind::ec_p256), message).error(),
            "RSA-PSS signing needs an RSA key");
}

// Adapters are shared by concurrent requests: one key, many signing threads.
TEST(Concurrency, SharedKeySignsTheSameFromEveryThread) {
  PrivateKey ec = make(KeyKind::ec_p256);
  const std::string want_ec = crypto::ecdsa_p256_sign(ec, "m").value();
  const std::string want_mac = crypto::hmac_sha512("k", "m");
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (crypto::ecdsa_p256_sign(ec, "m").value_or("") != want_ec) ++mismatches;
        if (crypto::hmac_sha512("k", "m") != want_mac) ++mismatches;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}
