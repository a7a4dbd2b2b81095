// x87 substitutes of threads whose registers hold doubles: FLD m80, FSTP m80, FISTP m64,
// FIST m16, FBLD, FBSTP, FCMOVcc, FXAM, FNSTSW AX and the environment and save images. temp1 holds TOP
// (after the push, before the pop; FRSTOR: the address of the image's registers), temp2 the
// operand's address (FCMOVcc: the index i of ST(i)), temp3 the condition of FCMOVcc (FNSTENV,
// FNSAVE: whether an operand-size prefix selects the 16-bit layout).
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87DOUBLESUBSTITUTES_H
#define HELIART_IRCONSTRUCTOR_SX86_X87DOUBLESUBSTITUTES_H

class ThreadContext;
class BasicBlock;

void subst_fldExtendedD(ThreadContext* t, BasicBlock* block);
void subst_fstpExtendedD(ThreadContext* t, BasicBlock* block);
void subst_fistp64D(ThreadContext* t, BasicBlock* block);
void subst_fist16D(ThreadContext* t, BasicBlock* block);
void subst_fxamD(ThreadContext* t, BasicBlock* block);
void subst_fbldD(ThreadContext* t, BasicBlock* block);
void subst_fbstpD(ThreadContext* t, BasicBlock* block);
void subst_fcmovD(ThreadContext* t, BasicBlock* block);
void subst_fnstenvD(ThreadContext* t, BasicBlock* block);
void subst_fnsaveD(ThreadContext* t, BasicBlock* block);
void subst_frstorD(ThreadContext* t, BasicBlock* block);
// FNSTSW AX while the inline status word is switched off.
void subst_fnstswAXD(ThreadContext* t, BasicBlock* block);
void subst_fnstswD(ThreadContext* t, BasicBlock* block);
void subst_fldConstantD(ThreadContext* t, BasicBlock* block);
// The exception flags of both precisions: FNCLEX and FNINIT clear the host's, FLDENV and FRSTOR
// load the status word in temp3 (into the host's bits and the IE and DE slots).
void subst_clearExceptionFlags(ThreadContext* t, BasicBlock* block);
void subst_loadExceptionFlags(ThreadContext* t, BasicBlock* block);
void loadExceptionFlagsFromTemp3(ThreadContext* t, BasicBlock* block);
// The end of FRSTOR's substitutes: an image that unmasks an exception takes the thread out of
// generated code after the instruction, into the interpreter, which raises the exceptions.
void leaveAfterRestoreIfUnmasked(ThreadContext* t, BasicBlock* block);

#endif
