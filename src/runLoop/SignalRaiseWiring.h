// Connects the signal-raising call of generated code (an x86 fault that generated code detects
// itself, such as a zero divisor) to the rectification table, the thread's register block and
// the exception mechanism.
#ifndef HELIART_RUNLOOP_SIGNALRAISEWIRING_H
#define HELIART_RUNLOOP_SIGNALRAISEWIRING_H

void installSignalRaiseServices();

#endif
