#include "bridge/mdns.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

#include "net/local_address.h"
#include "util/format.h"
#include "util/fs.h"

namespace crest::bridge {

namespace {

void log_line(const std::string& s) { std::cerr << "[bridge] " << s << '\n' << std::flush; }

// One responder client per process, kept until the process ends.
struct Responder {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
};

std::mutex g_mu;
Responder* g_responder = nullptr;

void on_group(AvahiEntryGroup*, AvahiEntryGroupState state, void*) {
  if (state == AVAHI_ENTRY_GROUP_COLLISION) log_line("mdns: register error: name collision");
  if (state == AVAHI_ENTRY_GROUP_FAILURE) log_line("mdns: register error: the responder gave the record up");
}

}  // namespace


void advertise_mdns(std::uint16_t port) {
  auto ip = net::local_ipv4_address();
  if (!ip) return log_line(util::format("mdns: local IP unavailable: {}", ip.error()));

  std::lock_guard lock(g_mu);
  if (!g_responder) {
    auto* poll = avahi_threaded_poll_new();
    if (!poll) return log_line("mdns: daemon init failed: cannot create the responder's event loop");
    int error = 0;
    auto* client = avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
    if (!client) {
      avahi_threaded_poll_free(poll);
      return log_line(util::format("mdns: daemon init failed: {}", avahi_strerror(error)));
    }
    g_responder = new Responder{poll, client, nullptr};
    if (avahi_threaded_poll_start(poll) < 0) log_line("mdns: daemon init failed: cannot start the responder's thread");
  }
  auto& r = *g_responder;
  avahi_threaded_poll_lock(r.poll);
  auto unlock = [&] { avahi_threaded_poll_unlock(r.poll); };
  if (!r.group) r.group = avahi_entry_group_new(r.client, on_group, nullptr);
  if (!r.group) {
    auto e = avahi_strerror(avahi_client_errno(r.client));
    unlock();
    return log_line(util::format("mdns: ServiceInfo error: {}", e));
  }
  AvahiAddress addr;
  if (!avahi_address_parse(ip->c_str(), AVAHI_PROTO_INET, &addr)) {
    unlock();
    return log_line(util::format("mdns: ServiceInfo error: not an IPv4 address: {}", *ip));
  }
  int rc = avahi_entry_group_add_address(r.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AVAHI_PUBLISH_NO_REVERSE,
                                         kServiceHost, &addr);
  if (rc >= 0)
    rc = avahi_entry_group_add_service(r.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                       kServiceInstance, kServiceType, nullptr, kServiceHost, port, nullptr);
  if (rc < 0) {
    unlock();
    return log_line(util::format("mdns: ServiceInfo error: {}", avahi_strerror(rc)));
  }
  rc = avahi_entry_group_commit(r.group);
  unlock();
  if (rc < 0) return log_line(util::format("mdns: register error: {}", avahi_strerror(rc)));
  log_line(util::format("mDNS advertised _zorve._tcp.local at {}:{}", *ip, port));
}

}  // namespace crest::bridge
