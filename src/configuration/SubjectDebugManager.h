// The debug manager: once it exists, fatal reports write crash reports.
#ifndef HELIART_CONFIGURATION_SUBJECTDEBUGMANAGER_H
#define HELIART_CONFIGURATION_SUBJECTDEBUGMANAGER_H

#include <stdint.h>

class SubjectDebugManager {
public:
    SubjectDebugManager();

private:
    uint8_t flag_;
    uint32_t lockWord_;
};

// Set by start-up right after the first ThreadContext; never cleared.
extern SubjectDebugManager* subjectDebugManager;

// One crash report at a time (a SimpleSpinLock word, initialised with the debug manager).
extern uint32_t crashReportLock;

// The debugger stub's switches (the stub itself is not part of this system) and crash switches.
extern bool ENABLE_GDB_STUB;
extern bool GDB_STUB_FOLLOW_FORK;
extern char* GDB_STUB_SERIAL_PORT;
extern uint32_t GDB_STUB_TCP_PORT;
extern uint32_t GDB_STUB_DEBUG;
extern bool GDB_STUB_ATTACH;
extern bool ALLOW_NATIVE_COREDUMPS;
extern bool CATCH_CRASH;

#endif
