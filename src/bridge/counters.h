#pragma once
// The bridge's process-wide counters: its live connections, what they had to skip, and when it started.
#include <cstdint>

namespace crest::bridge {

void live_client_raise();
void live_client_lower();  // saturates at 0
std::uint64_t live_client_count();

// Broadcast items that live connections lost because they fell behind, over all connections.
void live_dropped_add(std::uint64_t n);
std::uint64_t live_dropped_count();

// Fixed at its first read.
std::uint64_t bridge_started_at();
// True for the first caller only.
bool mark_bridge_started();
bool bridge_started();

}  // namespace crest::bridge
