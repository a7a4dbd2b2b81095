// Run-time substitutes that generated code calls at a block end to carry out an instruction
// the IR does not express; each takes the thread and the calling block.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86SUBSTITUTEFUNCTIONS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86SUBSTITUTEFUNCTIONS_H

#include "irConstructor/Sx86/X86SystemCallEntry.h"

// Raises the general-protection fault (SIGSEGV) of a privileged instruction or an INT n.
void subst_CPLViolation(ThreadContext* thread, BasicBlock* block);
// temp1: the address of the quadword; compares EDX:EAX, stores ECX:EBX or loads EDX:EAX, sets ZF.
void subst_CMPXCHG8B(ThreadContext* thread, BasicBlock* block);

// The divides, temp1 holding the divisor: DIV and IDIV of AX by 8 bits, of DX:AX by 16 bits, of
// EDX:EAX by 32 bits, and the short forms of EAX alone (EDX zero, or the sign of EAX).
void subst_DIV8(ThreadContext* thread, BasicBlock* block);
void subst_IDIV8(ThreadContext* thread, BasicBlock* block);
void subst_DIV16(ThreadContext* thread, BasicBlock* block);
void subst_IDIV16(ThreadContext* thread, BasicBlock* block);
void subst_DIV32(ThreadContext* thread, BasicBlock* block);
void subst_IDIV32(ThreadContext* thread, BasicBlock* block);
void subst_DIV32Short(ThreadContext* thread, BasicBlock* block);
void subst_IDIV32Short(ThreadContext* thread, BasicBlock* block);

#endif
