/*
 * Writes error and information events through one logger made on first use, numbering them from a
 * shared atomic counter.
 */
#include "export_service/export_event_log.h"

#include "platform/eventlog/eventlog.h"

namespace halvex {

std::atomic<uint32_t> EventCounter{1};

namespace {
const platform::EventLog& EventLogger() {
  static const platform::EventLog logger(kExportEventSource);
  return logger;
}
}  // namespace

void WriteEventLogError(const std::string& text) {
  EventLogger().Write(platform::EventType::kError, 0, EventCounter.fetch_add(1), text);
}

void WriteEventLogInfo(const std::string& text, bool increment) {
  // Without increment the current number is used but not consumed, so the next event carries it
  // too.
  const uint32_t id = increment ? EventCounter.fetch_add(1) : EventCounter.load();
  EventLogger().Write(platform::EventType::kInformation, 0, id, text);
}

}  // namespace halvex
