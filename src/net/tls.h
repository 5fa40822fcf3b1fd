#pragma once
// Client TLS shared by the HTTP and WebSocket clients: the system store plus an optional extra CA, TLS 1.2
// and up, SNI and a host-name (or IP address) check on every connection.
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/ssl.h>

#include "util/result.h"

namespace crest::net {

// One context per extra CA for the whole process: loading the system store takes tens of milliseconds, too
// much for every adapter a command builds. Fails only when the store or the extra CA cannot be loaded.
Result<std::shared_ptr<boost::asio::ssl::context>> client_tls_context(const std::string& extra_ca_pem);

// Before the handshake: the name the peer's certificate must carry, and SNI for a host name.
void expect_peer(SSL* ssl, const std::string& host, bool host_is_ip);

// What went wrong in a failed handshake, naming the certificate problem when there was one.
std::string handshake_failure(SSL* ssl, const boost::system::error_code& ec);

}  // namespace crest::net
