// The x87 substitutes of threads whose registers hold 80-bit values, and the switch of a thread
// from doubles to 80-bit values. temp1 holds TOP (FRSTOR: the address of the image's registers),
// temp2 the memory operand's address or the index i of ST(i), temp3 the condition of FCMOVcc
// (FNSTENV, FNSAVE: whether an operand-size prefix selects the 16-bit layout).
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87EXTENDEDSUBSTITUTES_H
#define HELIART_IRCONSTRUCTOR_SX86_X87EXTENDEDSUBSTITUTES_H

class ThreadContext;
class BasicBlock;

// Loads and stores of the 80-bit, 64- and 16-bit integer and packed-decimal formats, FCMOVcc.
void subst_fldExtended80(ThreadContext* t, BasicBlock* block);
void subst_fstpExtended80(ThreadContext* t, BasicBlock* block);
void subst_fistp64_80(ThreadContext* t, BasicBlock* block);
void subst_fist16_80(ThreadContext* t, BasicBlock* block);
void subst_fbld80(ThreadContext* t, BasicBlock* block);
void subst_fbstp80(ThreadContext* t, BasicBlock* block);
void subst_fcmov80(ThreadContext* t, BasicBlock* block);

// The environment and save images.
void subst_fnstenv80(ThreadContext* t, BasicBlock* block);
void subst_fnsave80(ThreadContext* t, BasicBlock* block);
void subst_frstor80(ThreadContext* t, BasicBlock* block);
// FNSTSW AX while the inline status word is switched off.
void subst_fnstswAX80(ThreadContext* t, BasicBlock* block);
void subst_fnstsw80(ThreadContext* t, BasicBlock* block);
void subst_fldConstant80(ThreadContext* t, BasicBlock* block);

// FSCALE, FXTRACT, FXAM on ST(0) (FSQRT and FRNDINT are call-out nodes).
void subst_fscale80(ThreadContext* t, BasicBlock* block);
void subst_fxtract80(ThreadContext* t, BasicBlock* block);
void subst_fxam80(ThreadContext* t, BasicBlock* block);

// Widens the eight registers from doubles to 80-bit values (a value with an exact 64-bit
// integer beside it from that integer).
void convertX87StackToExtended(ThreadContext* t, BasicBlock* block);

#endif
