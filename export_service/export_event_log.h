// The export service's own events in the event log: source "Halvex_Export_Out", category 0,
// and a running event id, `EventCounter`, that starts at 1 for the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace halvex {

inline constexpr char kExportEventSource[] = "Halvex_Export_Out";

// The event id of the next event.
extern std::atomic<uint32_t> EventCounter;

// An error event with the id EventCounter, which is then incremented.
void WriteEventLogError(const std::string& text);
// An information event with the id EventCounter; incremented afterwards when asked.
void WriteEventLogInfo(const std::string& text, bool increment);

}  // namespace halvex
