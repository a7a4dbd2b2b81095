// The hook through which translated INT 0x80 reaches the system-call layer, a floor above.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86SYSTEMCALLENTRY_H
#define HELIART_IRCONSTRUCTOR_SX86_X86SYSTEMCALLENTRY_H

class ThreadContext;
class BasicBlock;

// A routine called from generated code at a block end with the thread and the calling block.
using SubstituteRoutine = void (*)(ThreadContext*, BasicBlock*);

// Filled by the process environment at start-up; null until then. It performs the system
// call of the thread and continues at the address in temp1.
extern SubstituteRoutine syscallInterruptRoutine;

#endif
