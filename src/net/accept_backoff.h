#pragma once
// What a listening socket does when accept fails: most failures concern one connection or a passing
// shortage of descriptors or memory, and the listener goes on after a short pause.
#include <cerrno>
#include <chrono>

#include <boost/system/error_code.hpp>

namespace crest::net {

inline constexpr auto kAcceptBackoff = std::chrono::milliseconds(20);

// Out of descriptors or buffers: retrying at once would only spin until something is closed.
inline bool accept_out_of_resources(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  const int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

// Failures that say nothing about the listener itself.
inline bool accept_can_recover(const boost::system::error_code& ec) {
  if (accept_out_of_resources(ec)) return true;
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case ECONNABORTED: case ECONNRESET: case EPROTO: case EINTR: case EAGAIN: case ENETDOWN: case ENETUNREACH:
    case EHOSTUNREACH: case EHOSTDOWN: case ENONET: case ENOPROTOOPT: case EOPNOTSUPP: case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace crest::net
