// The packed-integer substitutes of generated code: each applies its instruction's row of the
// packed-operation table to the operands generated code left in the MMX temporaries.
#include "irConstructor/Sx86/X86MmxSubstitutes.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86MmxElements.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// Reads mmxtemp1 and mmxtemp2, applies the row of `id` and writes the result to the register
// whose first slot temp5 names.
void applyMmxPackedOperation(ThreadContext* thread, BasicBlock* block, unsigned id)
{
    // Both operands are copied out before anything is written, so an instruction whose source is
    // also its destination works.
    const uint64_t a = loadRegisterSlotPair(thread->registerBlock, REG_MMXTEMP1);
    const uint64_t b = loadRegisterSlotPair(thread->registerBlock, REG_MMXTEMP2);
    // The lookup result is dereferenced directly, so id must have a row in kMmxPackedOperations;
    // each id passed below has one.
    const uint64_t result = combineMmxElements(*mmxPackedOperation(id), a, b);
    // temp5 holds a register number, not a value: the decoder stored the destination operand's
    // register there as a constant.
    const RegisterID destination = RegisterID(X86DataManagement::getRegister(thread, block, REG_TEMP5, 0));
    storeRegisterSlotPair(thread->registerBlock, destination, result);
}

} // namespace

// Each wrapper fixes one id, since the substitute signature has no room for it. That id must equal
// the one paired with the same function in the decoder's kMmxSubstitutes table.
void subst_PUNPCKLBW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 155); }
// Ids do not rise with element width: the word form is 157 and the doubleword form 156.
void subst_PUNPCKLWD(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 157); }
void subst_PUNPCKLDQ(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 156); }
void subst_PUNPCKHBW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 152); }
void subst_PUNPCKHWD(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 154); }
void subst_PUNPCKHDQ(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 153); }
// Signed words 300 and -300 pack to bytes 127 and -128.
void subst_PACKSSWB(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 116); }
void subst_PACKSSDW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 115); }
// Only the upper and lower bounds differ from PACKSSWB: word 300 packs to 255, and 0xFFFF, read as
// -1, packs to 0.
void subst_PACKUSWB(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 117); }
void subst_PCMPGTB(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 130); }
void subst_PCMPGTW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 132); }
void subst_PCMPGTD(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 131); }
void subst_PCMPEQB(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 127); }
void subst_PCMPEQW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 129); }
void subst_PCMPEQD(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 128); }
// Wraps within each byte: 200 + 100 is 300, stored as 44.
void subst_PADDB(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 118); }
void subst_PADDW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 124); }
void subst_PADDD(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 119); }
// Bytes are signed here: 100 + 100 gives 127, and -100 + -100 gives -128.
void subst_PADDSB(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 120); }
void subst_PADDSW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 121); }
// Bytes are unsigned here: 200 + 100 stops at 255.
void subst_PADDUSB(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 122); }
void subst_PADDUSW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 123); }
void subst_PSUBB(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 145); }
void subst_PSUBW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 151); }
void subst_PSUBD(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 146); }
void subst_PSUBSB(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 147); }
void subst_PSUBSW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 148); }
// Stops at zero instead of borrowing: 10 - 20 gives 0.
void subst_PSUBUSB(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 149); }
void subst_PSUBUSW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 150); }
// Shares multiply with PMULHW and differs only in mode. Words 0x4000 and 4 have the product
// 0x10000, so this one stores 0 and PMULHW stores 1.
void subst_PMULLW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 135); }
void subst_PMULHW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 134); }
// Adjacent products are summed into one doubleword: words 1 and 2 with words 3 and 4 give 1 * 3 +
// 2 * 4 = 11.
void subst_PMADDWD(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 133); }
// One count, taken from the whole of mmxtemp2, applies to all four words; 16 or more clears them.
void subst_PSRLW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 144); }
void subst_PSRLD(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 142); }
void subst_PSRLQ(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 143); }
// Unlike PSRLW, a count above 15 does not clear the words but leaves each one filled with its
// sign.
void subst_PSRAW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 141); }
void subst_PSRAD(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 140); }
void subst_PSLLW(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 139); }
void subst_PSLLD(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 137); }
// The only element is the whole quadword, so bits cross the doubleword boundary: 0x80000000
// shifted by 1 is 0x100000000. A count of 64 gives 0.
void subst_PSLLQ(ThreadContext* t, BasicBlock* b) { applyMmxPackedOperation(t, b, 138); }
