// The x87 transcendental functions, FPREM and FPREM1 in both precisions, and FSCALE and FXTRACT
// of threads whose registers hold doubles. temp1 holds TOP (FXTRACT: TOP after its push).
// FSINCOS and FPTAN push at run time and write the new TOP to temp1 and the state word.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87FUNCTIONSUBSTITUTES_H
#define HELIART_IRCONSTRUCTOR_SX86_X87FUNCTIONSUBSTITUTES_H

class ThreadContext;
class BasicBlock;

// Registers holding doubles: the host's maths library.
void subst_f2xm1D(ThreadContext* t, BasicBlock* block);
void subst_fcosD(ThreadContext* t, BasicBlock* block);
void subst_fpatanD(ThreadContext* t, BasicBlock* block);
void subst_fpremD(ThreadContext* t, BasicBlock* block);
void subst_fprem1D(ThreadContext* t, BasicBlock* block);
void subst_fptanD(ThreadContext* t, BasicBlock* block);
void subst_fscaleD(ThreadContext* t, BasicBlock* block);
void subst_fsinD(ThreadContext* t, BasicBlock* block);
void subst_fsincosD(ThreadContext* t, BasicBlock* block);
void subst_fxtractD(ThreadContext* t, BasicBlock* block);
void subst_fyl2xD(ThreadContext* t, BasicBlock* block);
void subst_fyl2xp1D(ThreadContext* t, BasicBlock* block);

// Registers holding 80-bit values: the extended-precision kernels.
void subst_f2xm1_80(ThreadContext* t, BasicBlock* block);
void subst_fcos80(ThreadContext* t, BasicBlock* block);
void subst_fpatan80(ThreadContext* t, BasicBlock* block);
void subst_fprem80(ThreadContext* t, BasicBlock* block);
void subst_fprem1_80(ThreadContext* t, BasicBlock* block);
void subst_fptan80(ThreadContext* t, BasicBlock* block);
void subst_fsin80(ThreadContext* t, BasicBlock* block);
void subst_fsincos80(ThreadContext* t, BasicBlock* block);
void subst_fyl2x80(ThreadContext* t, BasicBlock* block);
void subst_fyl2xp1_80(ThreadContext* t, BasicBlock* block);

#endif
