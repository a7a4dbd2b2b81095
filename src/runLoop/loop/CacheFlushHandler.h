// The handler behind a pool's flush block. Flushing the code cache is not done on this
// platform. A block whose translation planted a fault (an instruction that cannot run, or code
// that cannot be read) also ends at the flush block, with the signal in temp1 and the fault
// address in temp2: that fault is raised at the instruction's restart state instead, unless the
// code it could not read reads now, when the block is retired and the instruction runs.
#ifndef HELIART_RUNLOOP_LOOP_CACHEFLUSHHANDLER_H
#define HELIART_RUNLOOP_LOOP_CACHEFLUSHHANDLER_H

#include <signal.h>
#include <stdint.h>

class BasicBlock;
class ThreadContext;

// Does not return: the planted fault restarts the run loop, anything else ends the process.
[[noreturn]] BasicBlock* execCacheFlush(BasicBlock* block, ThreadContext* t);

// The subject fault record for a planted signal and fault address at subject address `eip`, as
// x86 reports it: unreadable code is a page fault at the address, SIGILL an invalid opcode at
// the instruction, SIGSEGV without an address a general-protection fault. False for a signal
// the front end never plants.
bool plantedFaultRecord(uint32_t signal, uint32_t faultAddress, uint32_t eip, siginfo_t* info);

#endif
