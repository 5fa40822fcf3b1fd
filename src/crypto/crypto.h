#pragma once
// Hashes, MACs, encodings, signatures and key loading for the venue request layers.
// Byte strings are std::string (raw bytes, not text). Error texts never contain
// the input or any key material: callers may put them in front of a user.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace crest::crypto {

// ---- digests and MACs (raw bytes) ----
std::string sha256(std::string_view data);
std::string sha512(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string hmac_sha384(std::string_view key, std::string_view data);
std::string hmac_sha512(std::string_view key, std::string_view data);

// ---- base64 (RFC 4648) ----
enum class Alphabet { standard, url };  // "+/" or "-_"
// Decoding: `required` wants canonical "=" padding, `none` refuses any "=",
// `optional` takes either (but padding, when present, must be canonical).
enum class Padding { required, none, optional };

std::string base64_encode(std::string_view bytes, Alphabet alphabet = Alphabet::standard,
                          Padding padding = Padding::required);
// Strict: no white space, no characters outside the alphabet, no non-zero
// trailing bits, no misplaced or excess padding.
Result<std::string> base64_decode(std::string_view text, Alphabet alphabet = Alphabet::standard,
                                  Padding padding = Padding::required);

inline std::string base64url_nopad(std::string_view bytes) {
  return base64_encode(bytes, Alphabet::url, Padding::none);
}

// ---- hex ----
std::string hex_lower(std::string_view bytes);
std::string hex_upper(std::string_view bytes);
// Accepts either case; an odd length or a non-hex character is an error.
Result<std::string> hex_decode(std::string_view text);

// ---- randomness and comparison ----
// Cryptographically secure bytes (OpenSSL RAND_bytes).
Result<std::string> random_bytes(std::size_t n);
// Time independent of where the texts differ (length is not hidden).
bool constant_time_equal(std::string_view a, std::string_view b);

// ---- keys ----
enum class KeyKind { ec_p256, ed25519, rsa, other };

// Replaces every literal two-character "\n" (backslash, n) by a line feed:
// keys pasted from JSON or shells often arrive that way.
std::string unescape_pem_newlines(std::string_view pem);

class PublicKey;
namespace detail {
struct SodiumSecret;
}

// Owns one EVP_PKEY. Copies share the key (OpenSSL keys are read-only once
// loaded and safe to use from several threads).
class PrivateKey {
 public:
  // Any of the PEM forms below, tried in the order PKCS#8, SEC1, PKCS#1.
  static Result<PrivateKey> from_pem(std::string_view pem);
  // "-----BEGIN PRIVATE KEY-----" (PKCS#8): EC, Ed25519 or RSA.
  static Result<PrivateKey> from_pkcs8_pem(std::string_view pem);
  // "-----BEGIN EC PRIVATE KEY-----" (SEC1).
  static Result<PrivateKey> from_sec1_pem(std::string_view pem);
  // "-----BEGIN RSA PRIVATE KEY-----" (PKCS#1).
  static Result<PrivateKey> from_pkcs1_pem(std::string_view pem);
  // A 32-byte big-endian P-256 scalar (1 <= d < n).
  static Result<PrivateKey> ec_p256_from_scalar(std::string_view raw32);
  // A 32-byte Ed25519 seed (RFC 8032 private key).
  static Result<PrivateKey> ed25519_from_seed(std::string_view seed32);
  // Fresh keys (tests and key set-up); rsa_bits only for KeyKind::rsa.
  static Result<PrivateKey> generate(KeyKind kind, int rsa_bits = 2048);

  KeyKind kind() const;
  // Modulus size for RSA, curve size otherwise.
  int bits() const;
  PublicKey public_key() const;
  // PKCS#8 PEM text ("BEGIN PRIVATE KEY").
  Result<std::string> to_pkcs8_pem() const;
  EVP_PKEY* get() const { return key_.get(); }
  // An Ed25519 key's expanded secret for libsodium's signer, made once when the key is loaded; null for
  // other kinds.
  const detail::SodiumSecret* sodium_secret() const { return sodium_.get(); }

 private:
  explicit PrivateKey(std::shared_ptr<EVP_PKEY> k);
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<const detail::SodiumSecret> sodium_;
  friend class PublicKey;
};

class PublicKey {
 public:
  // "-----BEGIN PUBLIC KEY-----" (SubjectPublicKeyInfo).
  static Result<PublicKey> from_pem(std::string_view pem);
  // 32 raw bytes (RFC 8032 public key).
  static Result<PublicKey> ed25519_from_raw(std::string_view raw32);
  // Uncompressed SEC1 point (0x04 || X || Y, 65 bytes).
  static Result<PublicKey> ec_p256_from_point(std::string_view point65);

  KeyKind kind() const;
  Result<std::string> to_pem() const;
  // Ed25519: the 32 raw bytes; EC P-256: the uncompressed 65-byte point.
  Result<std::string> raw() const;
  EVP_PKEY* get() const { return key_.get(); }

 private:
  explicit PublicKey(std::shared_ptr<EVP_PKEY> k) : key_(std::move(k)) {}
  std::shared_ptr<EVP_PKEY> key_;
  friend class PrivateKey;
};

// ---- ECDSA P-256 with SHA-256 ----
// Deterministic nonce (RFC 6979, HMAC-SHA256 DRBG): the same key and message
// always give the same signature. s is not normalised to the low half.
// Raw form: r || s, 32 bytes each, big-endian (JWS ES256).
Result<std::string> ecdsa_p256_sign(const PrivateKey& key, std::string_view message);
// The same signature DER-encoded (ASN.1 SEQUENCE of two INTEGERs).
Result<std::string> ecdsa_p256_sign_der(const PrivateKey& key, std::string_view message);
Result<std::string> ecdsa_raw_to_der(std::string_view raw64);
Result<std::string> ecdsa_der_to_raw(std::string_view der);
// Takes the raw 64-byte form.
bool ecdsa_p256_verify(const PublicKey& key, std::string_view message, std::string_view raw64);

// ---- Ed25519 (RFC 8032, pure) ----
Result<std::string> ed25519_sign(const PrivateKey& key, std::string_view message);
bool ed25519_verify(const PublicKey& key, std::string_view message, std::string_view sig64);

// ---- RSASSA-PSS, SHA-256, MGF1-SHA-256, salt 32 bytes ----
// Random salt: two signatures of one message differ. Fails (no key material in
// the text) when the key is not RSA or its modulus is too short for the encoding.
Result<std::string> rsa_pss_sha256_sign(const PrivateKey& key, std::string_view message);
bool rsa_pss_sha256_verify(const PublicKey& key, std::string_view message, std::string_view sig);

}  // namespace crest::crypto
