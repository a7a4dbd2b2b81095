// The translator's start-up switch values, the diagnostics switches and the switch-over of
// generated code to little-endian execution.
#ifndef HELIART_RUNLOOP_STARTUPSWITCHVALUES_H
#define HELIART_RUNLOOP_STARTUPSWITCHVALUES_H

#include <stdint.h>

// Writes the start-up values over the static ones, before any configuration is read.
void setDefaultSwitchValues();

// Generated code runs with the process little-endian: the byte-order words follow.
void switchToLittleEndianExecution();

// The diagnostics group: registered, read by nothing.
extern bool TARGET_CODE_EVENT_COUNTERS;
extern bool DYNAMIC_EXEC_COUNT;
extern bool DEMANGLE_BACKTRACE_SW;

// The run-time copy of ALLOW_SHARED_CACHE_BUILDS, taken once the switches are final.
extern uint8_t sharedCacheBuildsAllowed;

// The code generator's atomic-precision option: no switch sets it.
extern uint8_t codeGeneratorPreciseAtomics;

#endif
