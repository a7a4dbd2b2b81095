// Host faults inside the interpreter's subject accessors. STAND-IN: the least of the fault
// hook's work until the exception mechanisms take these kinds over: a fault at a known
// interpreter site becomes the subject's SIGSEGV at the instruction being interpreted.
#ifndef HELIART_INTERPRETER_SX86_INTERPRETERFAULTDELIVERY_H
#define HELIART_INTERPRETER_SX86_INTERPRETERFAULTDELIVERY_H

#include <signal.h>
#include <stdint.h>

class ThreadContext;

// Enters every host instruction of the accessors in the known-fault-site table (kind 1 for
// data, 7 for code). False when the table could not take them all.
bool registerInterpreterFaultSites();

// For a host SIGSEGV or SIGBUS at host instruction `hostPc`: false when the instruction is no
// interpreter access site. Otherwise releases the interpreter lock and raises SIGSEGV (x86
// trap 14, si_code SEGV_MAPERR, the subject data address) at the interpreter's current state;
// returns only if the exception mechanism does.
bool deliverInterpreterFault(ThreadContext* t, const siginfo_t* hostInfo, uint64_t hostPc);

#endif
