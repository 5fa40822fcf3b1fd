#include "net/tls.h"

#include <openssl/x509v3.h>

#include "util/format.h"

namespace crest::net {

namespace ssl = boost::asio::ssl;

Result<std::unique_ptr<ssl::context>> client_tls_context(const std::string& extra_ca_pem) {
  auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  tls->set_verify_mode(ssl::verify_peer, ec);
  if (!ec) tls->set_default_verify_paths(ec);
  if (!ec && !extra_ca_pem.empty()) tls->add_certificate_authority(boost::asio::buffer(extra_ca_pem), ec);
  if (ec) return fail(ec.message());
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
