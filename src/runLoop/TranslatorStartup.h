// The translator's main routine and the order in which it brings the process up.
#ifndef HELIART_RUNLOOP_TRANSLATORSTARTUP_H
#define HELIART_RUNLOOP_TRANSLATORSTARTUP_H

#include "configuration/ConfigSwitch.h"
#include "interactiveTools/crashCatch/CrashReportState.h"

#include <stdint.h>

class ThreadContext;

// Records the main thread's id and runs translatorMain; what main calls first.
int runTranslator(int argc, char** argv, char** envp);

// Start-up in order, then the main thread's run loop; returns only when that loop does.
void translatorMain(int argc, char** argv, char** envp);

// Every switch has its final value when this returns.
void setUpConfiguration(int argc, char** argv, char** envp);

// The configuration file that start-up reads when it exists (the build's place for it).
extern const char* configurationFile;

// How start-up asks the host whether the process may run little-endian (replaceable so that
// both answers can be tried on one host), and the source the HELIART_CFG_ settings count as
// (the environment's, or the program's own in the test program).
extern int (*startupEndianProbe)();
extern ConfigSource environmentSettingSource;


#endif
