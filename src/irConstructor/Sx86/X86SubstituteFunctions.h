// Run-time substitutes that generated code calls at a block end to carry out an instruction
// the IR does not express; each takes the thread and the calling block. Arguments come in
// temp1 and temp2, results go to the register file and subject memory.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86SUBSTITUTEFUNCTIONS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86SUBSTITUTEFUNCTIONS_H

#include "irConstructor/Sx86/X86LaneKernels.h"
#include "irConstructor/Sx86/X86SystemCallEntry.h"

#include <stdint.h>

// Raises the invalid-opcode fault (SIGILL) of an undefined or rejected instruction.
void subst_IllegalInst(ThreadContext* thread, BasicBlock* block);
// Raises the general-protection fault (SIGSEGV) of a privileged instruction or an INT n.
void subst_CPLViolation(ThreadContext* thread, BasicBlock* block);
// temp1: the address of the quadword; compares EDX:EAX, stores ECX:EBX or loads EDX:EAX, sets ZF.
void subst_CMPXCHG8B(ThreadContext* thread, BasicBlock* block);
// temp1: OF; raises the overflow trap when it is 1.
void subst_INTO(ThreadContext* thread, BasicBlock* block);
// temp1: whether BOUND's index lay outside its bounds, temp2: the instruction's address.
void subst_BoundRange(ThreadContext* thread, BasicBlock* block);
// IRET with NT set (temp1): #GP at the IRET (temp2).
void subst_NestedTaskReturn(ThreadContext* thread, BasicBlock* block);
// temp1: the trap number, 3 for INT3 and 1 for INT1; raises SIGTRAP after the instruction.
void subst_BreakpointTrap(ThreadContext* thread, BasicBlock* block);
// CPUID: answers the leaf in EAX into EAX, EBX, ECX and EDX.
void subst_CPUID(ThreadContext* thread, BasicBlock* block);
// Hands the instruction at EIP to the interpreter, which carries out what generated code
// leaves to it (SLDT reads the LDT's state at run time), and resumes there.
[[noreturn]] void subst_InterpretInstruction(ThreadContext* thread, BasicBlock* block);
// temp4: TF (bit 0) and AC (bit 1) of the flags image POPF or IRET loaded, temp3: where the
// thread goes on. With TF set the thread leaves generated code there and steps in the
// interpreter; with AC set it goes on in the interpreter, which checks alignment.
void subst_TrapFlagLoaded(ThreadContext* thread, BasicBlock* block);
// After a load of ES, SS, DS, FS or GS (temp1): when the segment is one whose accesses x86 may
// refuse, the thread leaves generated code after the instruction and goes on in the
// interpreter, which checks them.
void subst_SegmentChecksLoaded(ThreadContext* thread, BasicBlock* block);
// After FLDENV and FRSTOR, which load the control word with the rest: with an exception
// unmasked the thread goes on at `address` in the interpreter, with `word` completed as the
// lookup of a mode-changing exit completes it.
void leaveIfX87ExceptionsUnmasked(ThreadContext* thread, uint32_t address, uint64_t word);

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
