#pragma once
// The bridge's mDNS record through the platform's responder (the Avahi daemon), with the local address from net/local_address.h.
#include <cstdint>
#include <string>

#include "util/result.h"

namespace crest::bridge {

inline constexpr const char* kServiceType = "_zorve._tcp";
inline constexpr const char* kServiceInstance = "ZORVE Crest";
inline constexpr const char* kServiceHost = "zorve-crest.local";

// Registers the record once per process; every outcome is one "[bridge] " line on stderr. Never fails.
void advertise_mdns(std::uint16_t port);

}  // namespace crest::bridge
