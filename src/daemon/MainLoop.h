// The daemon's main loop: receives datagrams, sweeps dead clients, and ends the daemon when
// SIGTERM has been recorded.
#ifndef HELIART_DAEMON_MAINLOOP_H
#define HELIART_DAEMON_MAINLOOP_H

#include <signal.h>

// Set by the signal handler; the loop acts on them.
extern volatile sig_atomic_t terminationRequested;
extern volatile sig_atomic_t ignoredSignalsPending[65];

// Receives one datagram from `socket` and dispatches it; false when nothing could be read.
bool receiveOneMessage(int socket);
// Never returns: ends with exit(0) after SIGTERM, or exit(1) when poll fails.
[[noreturn]] void mainLoop();
// Logs the signals that arrived and ends the daemon when SIGTERM did.
void serviceRecordedSignals();

#endif
