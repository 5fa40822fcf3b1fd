#include "bridge/mdns.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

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
  // What is announced, kept for announcing again under another name.
  std::string name = kServiceInstance;
  AvahiAddress addr{};
  std::uint16_t port = 0;
  int renames = 0;
};

// Another responder on the network may hold the name long after ours was announced; give up after this
// many alternatives rather than renaming for ever.
constexpr int kMaxRenames = 16;

std::mutex g_mu;
Responder* g_responder = nullptr;

// Takes the name the responder offers instead of a taken one; false once too many were tried.
bool take_alternative_name(Responder& r) {
  if (++r.renames > kMaxRenames) return false;
  char* alt = avahi_alternative_service_name(r.name.c_str());
  if (!alt) return false;
  const std::string taken = std::exchange(r.name, alt);
  avahi_free(alt);
  log_line(util::format("mdns: name collision: \"{}\" is taken, announcing as \"{}\"", taken, r.name));
  return true;
}

// Adds the address and service records to the group and commits them, under another name while the one
// wanted is taken here; the responder's error code, 0 when the records were handed over. `stage` names
// the step that failed.
int announce(Responder& r, const char*& stage) {
  for (;;) {
    stage = "ServiceInfo error";
    avahi_entry_group_reset(r.group);
    int rc = avahi_entry_group_add_address(r.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AVAHI_PUBLISH_NO_REVERSE,
                                           kServiceHost, &r.addr);
    if (rc >= 0)
      rc = avahi_entry_group_add_service(r.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                         r.name.c_str(), kServiceType, nullptr, kServiceHost, r.port, nullptr);
    if (rc == AVAHI_ERR_COLLISION && take_alternative_name(r)) continue;
    if (rc < 0) return rc;
    stage = "register error";
    return std::min(avahi_entry_group_commit(r.group), 0);
  }
}

// Runs on the responder's thread, which holds its lock. A collision found after the announcement (a
// responder elsewhere holds the name) is met the same way.
void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
  auto& r = *static_cast<Responder*>(data);
  if (state == AVAHI_ENTRY_GROUP_FAILURE) {
    log_line("mdns: register error: the responder gave the record up");
    return;
  }
  if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
  if (!take_alternative_name(r)) return log_line("mdns: register error: name collision");
  r.group = group;
  const char* stage = nullptr;
  if (int rc = announce(r, stage); rc < 0) return log_line(util::format("mdns: {}: {}", stage, avahi_strerror(rc)));
  log_line(util::format("mDNS advertised _zorve._tcp.local as \"{}\"", r.name));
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
    if (avahi_threaded_poll_start(poll) < 0) {
      avahi_client_free(client);
      avahi_threaded_poll_free(poll);
      return log_line("mdns: daemon init failed: cannot start the responder's thread");
    }
    g_responder = new Responder{poll, client, nullptr};
  }
  auto& r = *g_responder;
  avahi_threaded_poll_lock(r.poll);
  auto unlock = [&] { avahi_threaded_poll_unlock(r.poll); };
  if (!r.group) r.group = avahi_entry_group_new(r.client, on_group, &r);
  if (!r.group) {
    auto e = avahi_strerror(avahi_client_errno(r.client));
    unlock();
    return log_line(util::format("mdns: ServiceInfo error: {}", e));
  }
  if (!avahi_address_parse(ip->c_str(), AVAHI_PROTO_INET, &r.addr)) {
    unlock();
    return log_line(util::format("mdns: ServiceInfo error: not an IPv4 address: {}", *ip));
  }
  r.port = port;
  const char* stage = nullptr;
  int rc = announce(r, stage);
  unlock();
  if (rc < 0) return log_line(util::format("mdns: {}: {}", stage, avahi_strerror(rc)));
  log_line(util::format("mDNS advertised _zorve._tcp.local at {}:{}", *ip, port));
}

}  // namespace crest::bridge
