// x86 interpreters that let a test look at the thread where the translator's own run loop hands
// it to the interpreter: what start-up prepared, and what the interpreter did.
#ifndef HELIART_TESTS_STARTUP_OBSERVINGINTERPRETER_H
#define HELIART_TESTS_STARTUP_OBSERVINGINTERPRETER_H

#include <stdint.h>

class BasicBlock;
class ThreadContext;

// Thread contexts made from now on get the observing interpreter; `observe` gets the thread and
// the address the loop asks it to interpret, and must end the process.
void observeFirstInterpretation(void (*observe)(ThreadContext* t, uint32_t address));

// Thread contexts made from now on get an x86 interpreter that, after each interpretation,
// gives `report` the thread, the address it started at and the block it hands back.
void reportInterpretations(void (*report)(ThreadContext* t, uint32_t address, BasicBlock* next));

#endif
