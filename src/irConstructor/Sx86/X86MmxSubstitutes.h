// Run-time substitutes of the packed-integer MMX instructions. Generated code leaves the
// destination's old value in mmxtemp1, the source (or a shift count) in mmxtemp2 and the first
// slot of the destination register in temp5; each substitute writes the 64-bit result there.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86MMXSUBSTITUTES_H
#define HELIART_IRCONSTRUCTOR_SX86_X86MMXSUBSTITUTES_H

#include "irConstructor/Sx86/X86SystemCallEntry.h"

// Declares the functions that carry out packed MMX instructions at run time, one for each
// instruction. They share one signature so that the decoder can keep them in a table of function
// pointers keyed by instruction id. Operands and result pass through the thread's register slots
// instead of arguments, so the three temporaries must be filled before the call. A new instruction
// needs a declaration here, a row in the decoder's table and a row in the packed-operation table,
// all with the same id.
void subst_PUNPCKLBW(ThreadContext* thread, BasicBlock* block);
void subst_PUNPCKLWD(ThreadContext* thread, BasicBlock* block);
void subst_PUNPCKLDQ(ThreadContext* thread, BasicBlock* block);
void subst_PUNPCKHBW(ThreadContext* thread, BasicBlock* block);
void subst_PUNPCKHWD(ThreadContext* thread, BasicBlock* block);
void subst_PUNPCKHDQ(ThreadContext* thread, BasicBlock* block);
// The old destination supplies the low half of a packed result and the source the high half.
void subst_PACKSSWB(ThreadContext* thread, BasicBlock* block);
void subst_PACKSSDW(ThreadContext* thread, BasicBlock* block);
void subst_PACKUSWB(ThreadContext* thread, BasicBlock* block);
// Greater-than compares signed elements, with the old destination on the left.
void subst_PCMPGTB(ThreadContext* thread, BasicBlock* block);
void subst_PCMPGTW(ThreadContext* thread, BasicBlock* block);
void subst_PCMPGTD(ThreadContext* thread, BasicBlock* block);
void subst_PCMPEQB(ThreadContext* thread, BasicBlock* block);
void subst_PCMPEQW(ThreadContext* thread, BasicBlock* block);
void subst_PCMPEQD(ThreadContext* thread, BasicBlock* block);
void subst_PADDB(ThreadContext* thread, BasicBlock* block);
void subst_PADDW(ThreadContext* thread, BasicBlock* block);
void subst_PADDD(ThreadContext* thread, BasicBlock* block);
void subst_PADDSB(ThreadContext* thread, BasicBlock* block);
void subst_PADDSW(ThreadContext* thread, BasicBlock* block);
void subst_PADDUSB(ThreadContext* thread, BasicBlock* block);
void subst_PADDUSW(ThreadContext* thread, BasicBlock* block);
// The source is subtracted from the old destination, so the two temporaries cannot be swapped.
void subst_PSUBB(ThreadContext* thread, BasicBlock* block);
void subst_PSUBW(ThreadContext* thread, BasicBlock* block);
void subst_PSUBD(ThreadContext* thread, BasicBlock* block);
void subst_PSUBSB(ThreadContext* thread, BasicBlock* block);
void subst_PSUBSW(ThreadContext* thread, BasicBlock* block);
void subst_PSUBUSB(ThreadContext* thread, BasicBlock* block);
void subst_PSUBUSW(ThreadContext* thread, BasicBlock* block);
void subst_PMULLW(ThreadContext* thread, BasicBlock* block);
void subst_PMULHW(ThreadContext* thread, BasicBlock* block);
void subst_PMADDWD(ThreadContext* thread, BasicBlock* block);
// For the shifts mmxtemp2 is a single 64-bit count for every element, whether it came from a
// register, memory or an immediate.
void subst_PSRLW(ThreadContext* thread, BasicBlock* block);
void subst_PSRLD(ThreadContext* thread, BasicBlock* block);
void subst_PSRLQ(ThreadContext* thread, BasicBlock* block);
void subst_PSRAW(ThreadContext* thread, BasicBlock* block);
void subst_PSRAD(ThreadContext* thread, BasicBlock* block);
void subst_PSLLW(ThreadContext* thread, BasicBlock* block);
void subst_PSLLD(ThreadContext* thread, BasicBlock* block);
void subst_PSLLQ(ThreadContext* thread, BasicBlock* block);

#endif
