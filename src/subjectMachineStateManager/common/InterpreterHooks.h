// What the thread layer needs of a thread's interpreter. The interpreter sits on a higher floor
// and fills these hooks at start-up; until it does, threads have no interpreter.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_INTERPRETERHOOKS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_INTERPRETERHOOKS_H

#include <stdint.h>

class ThreadContext;
class X86Interpreter;

struct InterpreterHooks {
    X86Interpreter* (*create)(ThreadContext* owner);
    void (*destroy)(X86Interpreter* interpreter);
    // The context on whose behalf t's interpreter takes the interpreter lock.
    ThreadContext* (*lockOwnerOf)(ThreadContext* t);
    // Has t's next block run in the interpreter (after an alignment fault or a code write).
    void (*interpretNextBlock)(ThreadContext* t);
};

extern InterpreterHooks interpreterHooks;

// The process-wide SpinLock word that makes the interpreter's non-atomic fallbacks for locked
// instructions indivisible.
extern uint32_t interpreterLock;

// Releases the interpreter lock when t's interpreter holds it (a signal or a restart abandons
// the instruction that took it).
void releaseInterpreterLockOf(ThreadContext* t);

#endif
