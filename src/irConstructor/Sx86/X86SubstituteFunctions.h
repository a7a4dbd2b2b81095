// Run-time substitutes that generated code calls at a block end to carry out an instruction
// the IR does not express; each takes the thread and the calling block.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86SUBSTITUTEFUNCTIONS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86SUBSTITUTEFUNCTIONS_H

#include "irConstructor/Sx86/X86SystemCallEntry.h"

// Raises the general-protection fault (SIGSEGV) of a privileged instruction or an INT n.
void subst_CPLViolation(ThreadContext* thread, BasicBlock* block);
// temp1: the address of the quadword; compares EDX:EAX, stores ECX:EBX or loads EDX:EAX, sets ZF.
void subst_CMPXCHG8B(ThreadContext* thread, BasicBlock* block);

#endif
