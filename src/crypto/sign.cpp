#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "crypto/crypto.h"
#include "crypto/ossl.h"

namespace crest::crypto {

namespace {

const unsigned char* u8(std::string_view s) {
  static const unsigned char empty[1] = {0};
  return s.empty() ? empty : reinterpret_cast<const unsigned char*>(s.data());
}

// Clears the bytes it holds when it goes: the DRBG state determines the nonce.
struct Secret {
  std::string s;
  ~Secret() {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  }
};

// Built once and only read afterwards, so threads may share it.
struct P256 {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  const BIGNUM* n = group ? EC_GROUP_get0_order(group) : nullptr;
  BIGNUM* n_minus_2 = nullptr;
  BN_MONT_CTX* mont = nullptr;
  P256() {
    BN_CTX* ctx = BN_CTX_new();
    if (n && ctx) {
      n_minus_2 = BN_dup(n);
      mont = BN_MONT_CTX_new();
      if (!n_minus_2 || !mont || BN_sub_word(n_minus_2, 2) != 1 || BN_MONT_CTX_set(mont, n, ctx) != 1) {
        BN_MONT_CTX_free(mont);
        mont = nullptr;
      }
    }
    BN_CTX_free(ctx);
    ERR_clear_error();
  }
  bool ok() const { return group && n && n_minus_2 && mont; }
};

const P256& p256() {
  static const P256 curve;
  return curve;
}

struct EcdsaSig {
  std::string r, s;  // 32 bytes each
};

// RFC 6979 section 3.2 with HMAC-SHA256 over P-256: qlen = hlen = 256 bits, so
// bits2int is a plain big-endian read and one HMAC block fills T.
Result<EcdsaSig> ecdsa_sign_raw(const PrivateKey& key, std::string_view message) {
  if (key.kind() != KeyKind::ec_p256) return fail("ECDSA signing needs a P-256 key");
  BIGNUM* xp = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &xp) != 1) {
    ERR_clear_error();
    return fail("the P-256 key has no private part");
  }
  detail::Bn x(xp);
  detail::BnCtx ctx(BN_CTX_secure_new());
  const P256& curve = p256();
  if (!ctx || !curve.ok()) return fail("out of memory");
  const EC_GROUP* group = curve.group;
  const BIGNUM* n = curve.n;

  const std::string h1 = sha256(message);
  detail::Bn e(BN_bin2bn(u8(h1), 32, nullptr));
  // bits2octets(h1) = int2octets(h1 mod n); h1 < 2n, so one subtraction does.
  detail::Bn h_mod(BN_dup(e.get()));
  if (!e || !h_mod) return fail("out of memory");
  if (BN_cmp(h_mod.get(), n) >= 0) BN_sub(h_mod.get(), h_mod.get(), n);

  Secret xo, ho;
  xo.s.assign(32, '\0');
  ho.s.assign(32, '\0');
  BN_bn2binpad(x.get(), reinterpret_cast<unsigned char*>(xo.s.data()), 32);
  BN_bn2binpad(h_mod.get(), reinterpret_cast<unsigned char*>(ho.s.data()), 32);

  Secret K, V;
  V.s.assign(32, '\x01');
  K.s.assign(32, '\x00');
  K.s = hmac_sha256(K.s, V.s + '\x00' + xo.s + ho.s);
  V.s = hmac_sha256(K.s, V.s);
  K.s = hmac_sha256(K.s, V.s + '\x01' + xo.s + ho.s);
  V.s = hmac_sha256(K.s, V.s);

  detail::Bn k(BN_secure_new()), kinv(BN_secure_new()), r(BN_new()), s(BN_new()), rx(BN_new());
  detail::EcPoint R(EC_POINT_new(group));
  if (!k || !kinv || !r || !s || !rx || !R) return fail("out of memory");
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);

  for (int attempt = 0; attempt < 64; ++attempt) {
    V.s = hmac_sha256(K.s, V.s);
    BN_bin2bn(u8(V.s), 32, k.get());
    bool ok = !BN_is_zero(k.get()) && BN_cmp(k.get(), n) < 0;
    if (ok) {
      // r = (k*G).x mod n; s = k^-1 (e + r*x) mod n, with k^-1 = k^(n-2) (n is
      // prime) by a constant-time exponentiation.
      ok = EC_POINT_mul(group, R.get(), k.get(), nullptr, nullptr, ctx.get()) == 1 &&
           EC_POINT_get_affine_coordinates(group, R.get(), rx.get(), nullptr, ctx.get()) == 1 &&
           BN_nnmod(r.get(), rx.get(), n, ctx.get()) == 1 &&
           BN_mod_exp_mont_consttime(kinv.get(), k.get(), curve.n_minus_2, n, ctx.get(), curve.mont) == 1 &&
           BN_mod_mul(s.get(), r.get(), x.get(), n, ctx.get()) == 1 &&
           BN_mod_add(s.get(), s.get(), e.get(), n, ctx.get()) == 1 &&
           BN_mod_mul(s.get(), s.get(), kinv.get(), n, ctx.get()) == 1;
      if (!ok) {
        ERR_clear_error();
        return fail("ECDSA signing failed");
      }
      if (!BN_is_zero(r.get()) && !BN_is_zero(s.get())) {
        EcdsaSig out{std::string(32, '\0'), std::string(32, '\0')};
        BN_bn2binpad(r.get(), reinterpret_cast<unsigned char*>(out.r.data()), 32);
        BN_bn2binpad(s.get(), reinterpret_cast<unsigned char*>(out.s.data()), 32);
        return out;
      }
    }
    // Candidate refused: K = HMAC_K(V || 0x00), V = HMAC_K(V), draw again.
    K.s = hmac_sha256(K.s, V.s + '\x00');
    V.s = hmac_sha256(K.s, V.s);
  }
  return fail("ECDSA signing failed");
}

Result<std::string> der_of(std::string_view r32, std::string_view s32) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(u8(r32), 32, nullptr);
  BIGNUM* s = BN_bin2bn(u8(s32), 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    ERR_clear_error();
    return fail("out of memory");
  }
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (len <= 0) {
    ERR_clear_error();
    return fail("could not encode the ECDSA signature");
  }
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

bool verify_with(const EVP_MD* md, EVP_PKEY* key, std::string_view message, std::string_view sig,
                 bool pss = false) {
  detail::MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) == 1;
  if (ok && pss)
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1;
  ok = ok && EVP_DigestVerify(ctx.get(), u8(sig), sig.size(), u8(message), message.size()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace

Result<std::string> ecdsa_p256_sign(const PrivateKey& key, std::string_view message) {
  auto sig = ecdsa_sign_raw(key, message);
  if (!sig) return fail(sig.error());
  return sig->r + sig->s;
}

Result<std::string> ecdsa_p256_sign_der(const PrivateKey& key, std::string_view message) {
  auto sig = ecdsa_sign_raw(key, message);
  if (!sig) return fail(sig.error());
  return der_of(sig->r, sig->s);
}

Result<std::string> ecdsa_raw_to_der(std::string_view raw64) {
  if (raw64.size() != 64) return fail("a raw P-256 signature is 64 bytes");
  return der_of(raw64.substr(0, 32), raw64.substr(32));
}

Result<std::string> ecdsa_der_to_raw(std::string_view der) {
  const unsigned char* p = u8(der);
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (!sig || p != u8(der) + der.size()) {
    ECDSA_SIG_free(sig);
    ERR_clear_error();
    return fail("not a DER ECDSA signature");
  }
  const BIGNUM* r = ECDSA_SIG_get0_r(sig);
  const BIGNUM* s = ECDSA_SIG_get0_s(sig);
  std::string out(64, '\0');
  bool ok = BN_bn2binpad(r, reinterpret_cast<unsigned char*>(out.data()), 32) == 32 &&
            BN_bn2binpad(s, reinterpret_cast<unsigned char*>(out.data()) + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  ERR_clear_error();
  if (!ok) return fail("ECDSA signature values are longer than 32 bytes");
  return out;
}

bool ecdsa_p256_verify(const PublicKey& key, std::string_view message, std::string_view raw64) {
  if (key.kind() != KeyKind::ec_p256 || raw64.size() != 64) return false;
  auto der = ecdsa_raw_to_der(raw64);
  return der && verify_with(EVP_sha256(), key.get(), message, *der);
}

Result<std::string> ed25519_sign(const PrivateKey& key, std::string_view message) {
  if (key.kind() != KeyKind::ed25519) return fail("Ed25519 signing needs an Ed25519 key");
  if (const detail::SodiumSecret* secret = key.sodium_secret()) {
    // About twice as fast as OpenSSL here, and the same signature (Ed25519 is deterministic).
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, u8(message), message.size(), secret->sk);
    return sig;
  }
  detail::MdCtx ctx(EVP_MD_CTX_new());
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, u8(message), message.size()) != 1 || len != 64) {
    ERR_clear_error();
    return fail("Ed25519 signing failed");
  }
  return std::string(reinterpret_cast<char*>(sig), len);
}

bool ed25519_verify(const PublicKey& key, std::string_view message, std::string_view sig64) {
  if (key.kind() != KeyKind::ed25519 || sig64.size() != 64) return false;
  return verify_with(nullptr, key.get(), message, sig64);
}

Result<std::string> rsa_pss_sha256_sign(const PrivateKey& key, std::string_view message) {
  if (key.kind() != KeyKind::rsa) return fail("RSA-PSS signing needs an RSA key");
  // The encoded message needs hash (32) + salt (32) + 2 bytes in modulus bits - 1.
  if (key.bits() < 522) return fail("the RSA key is too short for PSS with SHA-256 and a 32-byte salt");
  detail::MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  std::size_t len = 0;
  bool ok = ctx && EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
            EVP_DigestSign(ctx.get(), nullptr, &len, u8(message), message.size()) == 1;
  std::string sig(len, '\0');
  ok = ok && EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, u8(message),
                            message.size()) == 1;
  if (!ok) {
    ERR_clear_error();
    return fail("RSA-PSS signing failed");
  }
  sig.resize(len);
  return sig;
}

bool rsa_pss_sha256_verify(const PublicKey& key, std::string_view message, std::string_view sig) {
  if (key.kind() != KeyKind::rsa) return false;
  return verify_with(EVP_sha256(), key.get(), message, sig, true);
}

}  // namespace crest::crypto
