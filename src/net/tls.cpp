#include "net/tls.h"

#include <map>
#include <mutex>

#include <openssl/x509v3.h>

#include "util/format.h"

namespace crest::net {

namespace ssl = boost::asio::ssl;

namespace {

Result<std::shared_ptr<ssl::context>> make_client_context(const std::string& extra_ca_pem) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  tls->set_verify_mode(ssl::verify_peer, ec);
  if (!ec) tls->set_default_verify_paths(ec);
  if (!ec && !extra_ca_pem.empty()) tls->add_certificate_authority(boost::asio::buffer(extra_ca_pem), ec);
  if (ec) return fail(ec.message());
  return tls;
}

}  // namespace

Result<std::shared_ptr<ssl::context>> client_tls_context(const std::string& extra_ca_pem) {
  // A context is not changed once made, so connections on any thread may share it.
  // Never destroyed: connections still closing at exit may hold a context.
  static auto* mu = new std::mutex;
  static auto* made = new std::map<std::string, std::shared_ptr<ssl::context>, std::less<>>;
  std::lock_guard lock(*mu);
  if (auto it = made->find(extra_ca_pem); it != made->end()) return it->second;
  auto tls = make_client_context(extra_ca_pem);
  if (!tls) return tls;
  if (made->size() >= 16) made->clear();  // only tests use more than one or two extra CAs
  made->emplace(extra_ca_pem, *tls);
  return tls;
}

void expect_peer(SSL* ssl, const std::string& host, bool host_is_ip) {
  if (host_is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
}

std::string handshake_failure(SSL* ssl, const boost::system::error_code& ec) {
  long vr = SSL_get_verify_result(ssl);
  if (vr != X509_V_OK) return util::format("certificate verify failed: {}", X509_verify_cert_error_string(vr));
  return ec.message();
}

}  // namespace crest::net
