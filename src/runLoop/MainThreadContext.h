// The process-wide objects of start-up and the main thread's context.
#ifndef HELIART_RUNLOOP_MAINTHREADCONTEXT_H
#define HELIART_RUNLOOP_MAINTHREADCONTEXT_H

class CodeGenController;
class IRContext;
class IRListPool;
class SbcRepository;
class ThreadContext;
class X86FrontEnd;

// The objects start-up made that have no global pointer of their own elsewhere.
struct StartupObjects {
    SbcRepository* repository;
    IRContext* irContext;
    IRListPool* irListPool;
    X86FrontEnd* frontEnd;
    // The code generator's controller; it owns the back end.
    CodeGenController* codeGenController;
    // The fully precise mechanism with the fault mapper (else the classic pair).
    bool preciseMechanism;
};
extern StartupObjects startupObjects;

// Creates the process-wide objects, each once, in their order; returns the main context.
ThreadContext* createMainThreadContext();

#endif
