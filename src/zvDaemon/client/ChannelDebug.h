// The daemon channel's debug trace and the switches the channel reads. The switches belong to
// the process environment above this floor, which hands their addresses over as the program
// starts; until then the run-time defaults apply.
#ifndef HELIART_ZVDAEMON_CLIENT_CHANNELDEBUG_H
#define HELIART_ZVDAEMON_CLIENT_CHANNELDEBUG_H

#include <stdarg.h>
#include <stdint.h>

// One bit of the FU_DEBUG_FOR mask per source of trace lines.
enum DebugCategory : uint32_t {
    DEBUG_CATEGORY_CHANNEL = 2,
    DEBUG_CATEGORY_PACKETS = 4,
    DEBUG_CATEGORY_LISTENER = 8,
    DEBUG_CATEGORY_SIGNALS = 16,
};

struct ChannelSwitches {
    const uint32_t* requestTimeoutMs; // FU_PROC_MS_TIMEOUT
    const uint32_t* debugLevel;       // FU_DEBUG_LEVEL
    const uint64_t* debugFor;         // FU_DEBUG_FOR, first word
};

// Points the channel at the switch variables and fills the signal code's trace hook.
void installChannelSwitches(const ChannelSwitches& switches);

// How long one wait for a reply lasts, in milliseconds (2000 until the switches are installed).
uint32_t requestTimeoutMilliseconds();

// Formats "[pid/tid]: " and the text into one line for the plain-message log, when `level` is
// within FU_DEBUG_LEVEL and the category's bit is set in FU_DEBUG_FOR.
void vwriteDebugMessage(uint32_t category, int level, const char* format, va_list args);
void writeDebugMessage(uint32_t category, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
