// The daemon channel's debug trace.
#include "zvDaemon/client/ChannelDebug.h"

#include "subjectMachineStateManager/common/SignalDebugHook.h"
#include "utility/ReportHooks.h"
#include "utility/Utility.h"

#include <stdio.h>
#include <unistd.h>

namespace {

const uint32_t kDefaultRequestTimeoutMs = 2000;
// A null pointer selects the default for that switch: the time-out above, debug level 0, or an
// empty category mask.
ChannelSwitches installedSwitches = {nullptr, nullptr, nullptr};

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (reportHooks.logText != nullptr)
        reportHooks.logText(format, args);
    else
        vfprintf(stderr, format, args);
    va_end(args);
}

void signalCodeTrace(int level, const char* format, va_list args)
{
    vwriteDebugMessage(DEBUG_CATEGORY_SIGNALS, level, format, args);
}

} // namespace

void installChannelSwitches(const ChannelSwitches& switches)
{
    // Only the addresses are kept, so a later change to a variable takes effect at the next call.
    // The variables must therefore outlive their use by the channel.
    installedSwitches = switches;
    setSignalDebugMessageWriter(signalCodeTrace);
}

uint32_t requestTimeoutMilliseconds()
{
    return installedSwitches.requestTimeoutMs ? *installedSwitches.requestTimeoutMs
                                              : kDefaultRequestTimeoutMs;
}

void vwriteDebugMessage(uint32_t category, int level, const char* format, va_list args)
{
    int allowedLevel = installedSwitches.debugLevel ? int(*installedSwitches.debugLevel) : 0;
    uint64_t mask = installedSwitches.debugFor ? *installedSwitches.debugFor : 0;
    // Both tests must pass. With a mask of 6, packet lines (4) get through and listener lines (8)
    // do not; with no mask installed nothing is written, whatever the level.
    if (level > allowedLevel || (mask & category) == 0)
        return;
    char line[4096];
    int used = snprintf(line, sizeof line, "[%d/%d]: ", int(getpid()), int(Utility::getThreadId()));
    if (used < 0 || size_t(used) >= sizeof line)
        return;
    // Text longer than the room left after the prefix is cut, and still terminated.
    vsnprintf(line + used, sizeof line - size_t(used), format, args);
    // The finished line goes through "%s" because it may itself contain percent signs.
    logLine("%s", line);
}

void writeDebugMessage(uint32_t category, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vwriteDebugMessage(category, level, format, args);
    va_end(args);
}
