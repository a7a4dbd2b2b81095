// Each packed-integer substitute names its element layout, element operation and mode.
#include "irConstructor/Sx86/X86MmxSubstitutes.h"

#include "irConstructor/Sx86/X86MmxElements.h"

using namespace mmxElements;

namespace {
constexpr unsigned kLow = 0, kHigh = 1;
constexpr unsigned kLeft = 0, kRight = 1;
constexpr unsigned kSignedBytes = 0, kSignedWords = 1, kUnsignedBytes = 2, kUnsignedWords = 3;
} // namespace

void subst_PUNPCKLBW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<8>(t, b, interleave<8>, kLow); }
void subst_PUNPCKLWD(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, interleave<16>, kLow); }
void subst_PUNPCKLDQ(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<32>(t, b, interleave<32>, kLow); }
void subst_PUNPCKHBW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<8>(t, b, interleave<8>, kHigh); }
void subst_PUNPCKHWD(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, interleave<16>, kHigh); }
void subst_PUNPCKHDQ(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<32>(t, b, interleave<32>, kHigh); }
void subst_PACKSSWB(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<8>(t, b, pack<8>, kSignedBytes); }
void subst_PACKSSDW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, pack<16>, kSignedWords); }
void subst_PACKUSWB(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<8>(t, b, pack<8>, kUnsignedBytes); }
void subst_PCMPGTB(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<8>(t, b, greater<8>, 0); }
void subst_PCMPGTW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, greater<16>, 0); }
void subst_PCMPGTD(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<32>(t, b, greater<32>, 0); }
void subst_PCMPEQB(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<8>(t, b, equal<8>, 0); }
void subst_PCMPEQW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, equal<16>, 0); }
void subst_PCMPEQD(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<32>(t, b, equal<32>, 0); }
void subst_PADDB(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<8>(t, b, add<8>, kMmxWrap); }
void subst_PADDW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, add<16>, kMmxWrap); }
void subst_PADDD(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<32>(t, b, add<32>, kMmxWrap); }
void subst_PADDSB(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<8>(t, b, add<8>, kSignedBytes); }
void subst_PADDSW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, add<16>, kSignedWords); }
void subst_PADDUSB(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<8>(t, b, add<8>, kUnsignedBytes); }
void subst_PADDUSW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, add<16>, kUnsignedWords); }
void subst_PSUBB(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<8>(t, b, subtract<8>, kMmxWrap); }
void subst_PSUBW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, subtract<16>, kMmxWrap); }
void subst_PSUBD(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<32>(t, b, subtract<32>, kMmxWrap); }
void subst_PSUBSB(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<8>(t, b, subtract<8>, kSignedBytes); }
void subst_PSUBSW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, subtract<16>, kSignedWords); }
void subst_PSUBUSB(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<8>(t, b, subtract<8>, kUnsignedBytes); }
void subst_PSUBUSW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, subtract<16>, kUnsignedWords); }
void subst_PMULLW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, multiply, kLow); }
void subst_PMULHW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, multiply, kHigh); }
void subst_PMADDWD(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<32>(t, b, multiplyAddPair, 0); }
void subst_PSRLW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, logicalShift<16>, kRight); }
void subst_PSRLD(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<32>(t, b, logicalShift<32>, kRight); }
void subst_PSRLQ(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<64>(t, b, logicalShift<64>, kRight); }
void subst_PSRAW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, arithmeticShift<16>, kRight); }
void subst_PSRAD(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<32>(t, b, arithmeticShift<32>, kRight); }
void subst_PSLLW(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<16>(t, b, logicalShift<16>, kLeft); }
void subst_PSLLD(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<32>(t, b, logicalShift<32>, kLeft); }
void subst_PSLLQ(ThreadContext* t, BasicBlock* b) { applyMmxElementOperation<64>(t, b, logicalShift<64>, kLeft); }
