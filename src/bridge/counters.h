#pragma once
// The bridge's process-wide counters: its live connections, what they had to skip, when it started and
// whether it listens.
#include <cstdint>
#include <string>

namespace crest::bridge {

void live_client_raise();
void live_client_lower();  // saturates at 0
std::uint64_t live_client_count();

// Broadcast items that live connections lost because they fell behind, over all connections.
void live_dropped_add(std::uint64_t n);
std::uint64_t live_dropped_count();

// Fixed at its first read.
std::uint64_t bridge_started_at();
// Marks the server listening; true for the first caller only.
bool mark_bridge_started();
bool bridge_started();
// Why the server's last try to listen failed, empty while none failed; true when the text changed.
bool set_bridge_error(std::string text);
std::string bridge_error();

}  // namespace crest::bridge
