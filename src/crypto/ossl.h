#pragma once
// Owning handles for the OpenSSL objects the crypto sources use.
#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sodium.h>

namespace crest::crypto::detail {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

inline void bio_free(BIO* b) { BIO_free(b); }

using Bio = Owned<BIO, bio_free>;
using Bn = Owned<BIGNUM, BN_clear_free>;  // cleared: may hold a private scalar
using BnCtx = Owned<BN_CTX, BN_CTX_free>;
using EcGroup = Owned<EC_GROUP, EC_GROUP_free>;
using EcPoint = Owned<EC_POINT, EC_POINT_free>;
using PkeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using ParamBld = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;

// libsodium's form of an Ed25519 private key (seed then public key), wiped when the last copy goes.
struct SodiumSecret {
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  ~SodiumSecret() { sodium_memzero(sk, sizeof sk); }
};

}  // namespace crest::crypto::detail
