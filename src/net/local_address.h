#pragma once
// The machine's local IPv4 address, as the device report, the bridge's pairing information and its mDNS
// record show it.
#include <set>
#include <string>
#include <string_view>

#include "util/result.h"

namespace crest::net {

// Interface names of the IPv4 routing table's default routes (destination 0.0.0.0), from the text of
// /proc/net/route.
std::set<std::string> default_route_interfaces(std::string_view route_table);

// The first IPv4 unicast address of the first adapter, in the system's order, that carries a default
// route, in dotted form; an error text saying why when there is no such adapter or address.
Result<std::string> local_ipv4_address();

}  // namespace crest::net
