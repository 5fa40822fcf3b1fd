#include "net/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "util/format.h"
#include "util/fs.h"

namespace crest::net {

std::set<std::string> default_route_interfaces(std::string_view route_table) {
  std::set<std::string> out;
  std::istringstream in{std::string(route_table)};
  std::string line;
  std::getline(in, line);  // the column header
  while (std::getline(in, line)) {
    std::istringstream cols(line);
    std::string iface, destination;
    if (cols >> iface >> destination && destination == "00000000") out.insert(iface);
  }
  return out;
}

Result<std::string> local_ipv4_address() {
  auto table = util::read_file("/proc/net/route");
  if (!table) return fail(util::format("cannot read the routing table: {}", table.error()));
  const auto routed = default_route_interfaces(*table);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return fail(util::format("cannot list the network adapters: {}", std::strerror(errno)));
  std::optional<std::string> found;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name || !routed.contains(a->ifa_name)) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    const std::uint32_t host = ntohl(sin->sin_addr.s_addr);
    // Unicast only: no unspecified, multicast or broadcast address.
    if (host == 0 || (host >> 28) == 0xE || host == 0xFFFFFFFFu) continue;
    char buf[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) found = buf;
  }
  freeifaddrs(list);
  if (!found) return fail(std::string("no adapter with a default route has an IPv4 address"));
  return *found;
}

}  // namespace crest::net
