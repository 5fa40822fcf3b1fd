#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "crypto/crypto.h"
#include "crypto/ossl.h"

namespace crest::crypto {

namespace {

// Encrypted PEMs must fail instead of asking for a passphrase on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

struct Der {
  unsigned char* data = nullptr;
  long len = 0;
  ~Der() {
    if (data) OPENSSL_clear_free(data, static_cast<std::size_t>(len));
  }
};

// The DER body of the first PEM block carrying exactly this label.
Result<Der*> read_block(std::string_view pem, const char* label, Der& der) {
  if (pem.size() > 1'000'000) return fail("the key text is too long");
  detail::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail("out of memory");
  // PEM_bytes_read_bio skips blocks with other labels and decodes the body.
  int ok = PEM_bytes_read_bio(&der.data, &der.len, nullptr, label, bio.get(), no_passphrase, nullptr);
  if (ok != 1) {
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_REASON(e) == PEM_R_NO_START_LINE) return fail(std::string("no \"") + label + "\" PEM block found");
    return fail(std::string("the \"") + label + "\" PEM block is damaged or encrypted");
  }
  return &der;
}

std::shared_ptr<EVP_PKEY> own(EVP_PKEY* k) { return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free); }

KeyKind kind_of(EVP_PKEY* k) {
  if (!k) return KeyKind::other;
  switch (EVP_PKEY_get_base_id(k)) {
    case EVP_PKEY_ED25519:
      return KeyKind::ed25519;
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
      return KeyKind::rsa;
    case EVP_PKEY_EC: {
      char group[64] = {0};
      std::size_t len = 0;
      if (EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1) {
        ERR_clear_error();
        return KeyKind::other;
      }
      return std::strcmp(group, SN_X9_62_prime256v1) == 0 ? KeyKind::ec_p256 : KeyKind::other;
    }
    default:
      return KeyKind::other;
  }
}

Result<std::string> write_pem(int (*writer)(BIO*, EVP_PKEY*), EVP_PKEY* k) {
  detail::Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || writer(bio.get(), k) != 1) {
    ERR_clear_error();
    return fail("could not write the key as PEM");
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  std::string out(data, static_cast<std::size_t>(len));
  OPENSSL_cleanse(data, static_cast<std::size_t>(len));
  return out;
}

int write_pkcs8(BIO* b, EVP_PKEY* k) {
  return PEM_write_bio_PKCS8PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
}
int write_pubkey(BIO* b, EVP_PKEY* k) { return PEM_write_bio_PUBKEY(b, k); }

// P-256 key from parts: private scalar (may be null) and public point.
Result<std::shared_ptr<EVP_PKEY>> p256_from_params(const BIGNUM* priv, std::string_view point, int selection) {
  detail::ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld) return fail("out of memory");
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0);
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  if (priv) OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv);
  detail::Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  detail::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* k = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &k, selection, params.get()) != 1) {
    ERR_clear_error();
    return fail("not a valid P-256 key");
  }
  return own(k);
}

}  // namespace

// ---- PrivateKey ----

Result<PrivateKey> PrivateKey::from_pkcs8_pem(std::string_view pem) {
  Der der;
  if (auto r = read_block(pem, PEM_STRING_PKCS8INF, der); !r) return fail(r.error());
  const unsigned char* p = der.data;
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, der.len);
  EVP_PKEY* k = nullptr;
  if (p8 && p == der.data + der.len) k = EVP_PKCS82PKEY(p8);
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (!k) {
    ERR_clear_error();
    return fail("the \"PRIVATE KEY\" PEM block does not hold a valid PKCS#8 key");
  }
  return PrivateKey(own(k));
}

Result<PrivateKey> PrivateKey::from_sec1_pem(std::string_view pem) {
  Der der;
  if (auto r = read_block(pem, PEM_STRING_ECPRIVATEKEY, der); !r) return fail(r.error());
  const unsigned char* p = der.data;
  EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, der.len);
  if (!k || p != der.data + der.len) {
    EVP_PKEY_free(k);
    ERR_clear_error();
    return fail("the \"EC PRIVATE KEY\" PEM block does not hold a valid SEC1 key");
  }
  return PrivateKey(own(k));
}

Result<PrivateKey> PrivateKey::from_pkcs1_pem(std::string_view pem) {
  Der der;
  if (auto r = read_block(pem, PEM_STRING_RSA, der); !r) return fail(r.error());
  const unsigned char* p = der.data;
  EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, der.len);
  if (!k || p != der.data + der.len) {
    EVP_PKEY_free(k);
    ERR_clear_error();
    return fail("the \"RSA PRIVATE KEY\" PEM block does not hold a valid PKCS#1 key");
  }
  return PrivateKey(own(k));
}

Result<PrivateKey> PrivateKey::from_pem(std::string_view pem) {
  // The first supported label in the text decides which reader runs.
  struct Form {
    const char* begin;
    Result<PrivateKey> (*read)(std::string_view);
  };
  static const Form forms[] = {
      {"-----BEGIN PRIVATE KEY-----", &PrivateKey::from_pkcs8_pem},
      {"-----BEGIN EC PRIVATE KEY-----", &PrivateKey::from_sec1_pem},
      {"-----BEGIN RSA PRIVATE KEY-----", &PrivateKey::from_pkcs1_pem},
  };
  const Form* first = nullptr;
  std::size_t first_at = std::string_view::npos;
  for (const auto& f : forms) {
    auto at = pem.find(f.begin);
    if (at < first_at) {
      first_at = at;
      first = &f;
    }
  }
  if (!first) return fail("no private key PEM block found (PRIVATE KEY, EC PRIVATE KEY or RSA PRIVATE KEY)");
  return first->read(pem);
}

Result<PrivateKey> PrivateKey::ec_p256_from_scalar(std::string_view raw32) {
  if (raw32.size() != 32) return fail("a P-256 private key is 32 bytes");
  detail::Bn d(BN_secure_new());
  detail::BnCtx bctx(BN_CTX_new());
  detail::EcGroup group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!d || !bctx || !group) return fail("out of memory");
  BN_bin2bn(reinterpret_cast<const unsigned char*>(raw32.data()), 32, d.get());
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0)
    return fail("not a valid P-256 private key");
  detail::EcPoint pub(EC_POINT_new(group.get()));
  unsigned char point[65];
  if (!pub || EC_POINT_mul(group.get(), pub.get(), d.get(), nullptr, nullptr, bctx.get()) != 1 ||
      EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, point, sizeof point, bctx.get()) != 65) {
    ERR_clear_error();
    return fail("not a valid P-256 private key");
  }
  auto k = p256_from_params(d.get(), std::string_view(reinterpret_cast<char*>(point), 65), EVP_PKEY_KEYPAIR);
  if (!k) return fail("not a valid P-256 private key");
  return PrivateKey(std::move(*k));
}

Result<PrivateKey> PrivateKey::ed25519_from_seed(std::string_view seed32) {
  if (seed32.size() != 32) return fail("an Ed25519 seed is 32 bytes");
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(seed32.data()), 32);
  if (!k) {
    ERR_clear_error();
    return fail("not a valid Ed25519 seed");
  }
  return PrivateKey(own(k));
}

Result<PrivateKey> PrivateKey::generate(KeyKind kind, int rsa_bits) {
  EVP_PKEY* k = nullptr;
  switch (kind) {
    case KeyKind::ec_p256:
      k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", SN_X9_62_prime256v1);
      break;
    case KeyKind::ed25519:
      k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    case KeyKind::rsa:
      if (rsa_bits < 512 || rsa_bits > 16384) return fail("RSA key size must be 512 to 16384 bits");
      k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(rsa_bits));
      break;
    case KeyKind::other:
      return fail("unsupported key kind");
  }
  if (!k) {
    ERR_clear_error();
    return fail("key generation failed");
  }
  return PrivateKey(own(k));
}

PrivateKey::PrivateKey(std::shared_ptr<EVP_PKEY> k) : key_(std::move(k)) {
  // Expanding the seed costs about as much as a signature: do it once per key, not per signature.
  if (kind() != KeyKind::ed25519 || sodium_init() < 0) return;
  unsigned char seed[32], pk[crypto_sign_PUBLICKEYBYTES];
  std::size_t len = sizeof seed;
  if (EVP_PKEY_get_raw_private_key(key_.get(), seed, &len) != 1 || len != sizeof seed) {
    ERR_clear_error();
    return;  // signing falls back to OpenSSL
  }
  auto secret = std::make_shared<detail::SodiumSecret>();
  if (crypto_sign_seed_keypair(pk, secret->sk, seed) == 0) sodium_ = std::move(secret);
  sodium_memzero(seed, sizeof seed);
}

KeyKind PrivateKey::kind() const { return kind_of(key_.get()); }
int PrivateKey::bits() const { return key_ ? EVP_PKEY_get_bits(key_.get()) : 0; }

PublicKey PrivateKey::public_key() const {
  // Round trip through SubjectPublicKeyInfo so the public object holds no secret.
  unsigned char* der = nullptr;
  int len = key_ ? i2d_PUBKEY(key_.get(), &der) : -1;
  EVP_PKEY* k = nullptr;
  if (len > 0) {
    const unsigned char* p = der;
    k = d2i_PUBKEY(nullptr, &p, len);
  }
  OPENSSL_free(der);
  if (!k) ERR_clear_error();
  return PublicKey(own(k));
}

Result<std::string> PrivateKey::to_pkcs8_pem() const {
  if (!key_) return fail("no key");
  return write_pem(write_pkcs8, key_.get());
}

// ---- PublicKey ----

Result<PublicKey> PublicKey::from_pem(std::string_view pem) {
  if (pem.size() > 1'000'000) return fail("the key text is too long");
  detail::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* k = bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, no_passphrase, nullptr) : nullptr;
  if (!k) {
    ERR_clear_error();
    return fail("no valid \"PUBLIC KEY\" PEM block found");
  }
  return PublicKey(own(k));
}

Result<PublicKey> PublicKey::ed25519_from_raw(std::string_view raw32) {
  if (raw32.size() != 32) return fail("an Ed25519 public key is 32 bytes");
  EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(raw32.data()), 32);
  if (!k) {
    ERR_clear_error();
    return fail("not a valid Ed25519 public key");
  }
  return PublicKey(own(k));
}

Result<PublicKey> PublicKey::ec_p256_from_point(std::string_view point65) {
  if (point65.size() != 65 || point65[0] != 0x04) return fail("a P-256 public point is 65 bytes starting with 04");
  auto k = p256_from_params(nullptr, point65, EVP_PKEY_PUBLIC_KEY);
  if (!k) return fail("not a valid P-256 public point");
  return PublicKey(std::move(*k));
}

KeyKind PublicKey::kind() const { return kind_of(key_.get()); }

Result<std::string> PublicKey::to_pem() const {
  if (!key_) return fail("no key");
  return write_pem(write_pubkey, key_.get());
}

Result<std::string> PublicKey::raw() const {
  switch (kind()) {
    case KeyKind::ed25519: {
      unsigned char out[32];
      std::size_t len = sizeof out;
      if (EVP_PKEY_get_raw_public_key(key_.get(), out, &len) != 1 || len != 32) break;
      return std::string(reinterpret_cast<char*>(out), len);
    }
    case KeyKind::ec_p256: {
      unsigned char out[65];
      std::size_t len = 0;
      if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out, sizeof out, &len) != 1 ||
          len != 65)
        break;
      return std::string(reinterpret_cast<char*>(out), len);
    }
    default:
      return fail("raw public keys exist for Ed25519 and P-256 only");
  }
  ERR_clear_error();
  return fail("could not read the public key");
}

}  // namespace crest::crypto
