// One step of the interpreter of generated code: fetch, decode, execute, advance; and the
// condition-register and flag helpers the instruction operations share.
#include "targetInterpreter/PPCTargetInterpreter.h"

#include <new>
#include <string.h>

TargetAccessCheck targetAccessCheck = nullptr;

namespace {

constexpr uint64_t kMsrLittleEndian = 1;
// After the reservation (1), unmapped (2) and forbidden-page (3) stops.
constexpr uint32_t kUndecodableStop = 4;
constexpr uint64_t kXerSo = uint64_t(1) << 31;
constexpr uint64_t kXerOv = uint64_t(1) << 30;
constexpr uint64_t kXerCa = uint64_t(1) << 29;

} // namespace

PPCTargetInterpreter::PPCTargetInterpreter()
    : machineContext_(nullptr),
      decoder_(this),
      instructionBuffer_{},
      instructionLength_(0),
      pcWritten_(0),
      littleEndian_(0),
      threadContext_(nullptr),
      recordList_(nullptr),
      stopType_(0),
      access_()
{
}

PPCTargetInterpreter* PPCTargetInterpreter::create()
{
    return new PPCTargetInterpreter();
}

PPCTargetInterpreter* PPCTargetInterpreter::createIn(void* storage, size_t size)
{
    if (storage == nullptr || size < sizeof(PPCTargetInterpreter))
        return nullptr;
    return new (storage) PPCTargetInterpreter();
}

void PPCTargetInterpreter::step(ThreadContext* thread, ExceptionState* context)
{
    machineContext_ = context;
    threadContext_ = thread;
    littleEndian_ = (msr() & kMsrLittleEndian) != 0;
    stopType_ = 0;
    access_.thread = thread;
    access_.status = 0;
    access_.abandon = &stopPoint_;
    access_.accessLog = recordList_;
    // A stop leaves the context as it was before the instruction (no NIP advance); only the
    // first half of a split store, or the earlier words of stmw, stay written.
    if (sigsetjmp(stopPoint_, 0) != 0) {
        stopType_ = access_.status;
        return;
    }
    pcWritten_ = 0;
    instructionLength_ = 0;
    access_.instructionAddress = nip();
    uint32_t word = *reinterpret_cast<const volatile uint32_t*>(nip());
    // The fetch must see code written since the last context synchronisation.
    __asm__ __volatile__("isync" ::: "memory");
    if (littleEndian_)
        word = __builtin_bswap32(word);
    memcpy(instructionBuffer_, &word, sizeof word);
    instructionLength_ = sizeof word;
    decoder_.decode(PPCTargetInterpreterInstruction{word});
    if (pcWritten_ == 0 && stopType_ == 0)
        nip() += 4;
}

void PPCTargetInterpreter::run(ThreadContext* thread, ExceptionState* context)
{
    do
        step(thread, context);
    while (stopType_ == 0);
}

// A word the stepper does not know (the C library may use newer instructions than generated
// code does) stops the step: the thread runs it itself, and a signal waits for its next call
// into the translator, as at the other stops.
void PPCTargetInterpreter::decodeUnimplemented(Insn)
{
    unknownWordStop();
}

void PPCTargetInterpreter::unknownWordStop()
{
    stop(kUndecodableStop);
}

void PPCTargetInterpreter::stop(uint32_t type)
{
    access_.status = type;
    siglongjmp(stopPoint_, 1);
}

uint64_t PPCTargetInterpreter::fprBits(uint32_t n) const
{
    uint64_t bits;
    memcpy(&bits, &machineContext_->uc_mcontext.fp_regs[n], sizeof bits);
    return bits;
}

void PPCTargetInterpreter::setFprBits(uint32_t n, uint64_t bits)
{
    memcpy(&machineContext_->uc_mcontext.fp_regs[n], &bits, sizeof bits);
}

uint32_t PPCTargetInterpreter::crField(uint32_t field) const
{
    return (uint32_t(machineContext_->uc_mcontext.gp_regs[38]) >> (28 - 4 * field)) & 0xf;
}

void PPCTargetInterpreter::setCrField(uint32_t field, uint32_t value)
{
    const uint32_t shift = 28 - 4 * field;
    uint32_t cr = uint32_t(ccr());
    cr = (cr & ~(0xfu << shift)) | ((value & 0xf) << shift);
    ccr() = cr;
}

bool PPCTargetInterpreter::crBit(uint32_t bit) const
{
    return (uint32_t(machineContext_->uc_mcontext.gp_regs[38]) >> (31 - bit)) & 1;
}

void PPCTargetInterpreter::setCrBit(uint32_t bit, bool value)
{
    uint32_t cr = uint32_t(ccr());
    const uint32_t mask = 1u << (31 - bit);
    ccr() = value ? (cr | mask) : (cr & ~mask);
}

void PPCTargetInterpreter::setCrCompare(uint32_t field, int order)
{
    uint32_t bits = order < 0 ? 8 : order > 0 ? 4 : 2;
    if (xer() & kXerSo)
        bits |= 1;
    setCrField(field, bits);
}

void PPCTargetInterpreter::recordCr0(uint64_t result)
{
    const int64_t value = int64_t(result);
    setCrCompare(0, value < 0 ? -1 : value > 0 ? 1 : 0);
}

void PPCTargetInterpreter::setCarry(bool carry)
{
    xer() = carry ? (xer() | kXerCa) : (xer() & ~kXerCa);
}

void PPCTargetInterpreter::setOverflow(bool overflow)
{
    xer() = overflow ? (xer() | kXerOv | kXerSo) : (xer() & ~kXerOv);
}

void PPCTargetInterpreter::takeHostFlags(Insn i, uint64_t hostXer, bool carrying)
{
    if (carrying)
        setCarry((hostXer & kXerCa) != 0);
    if ((i.word >> 10) & 1) {
        // OE: OV from the host; SO is sticky and the host started from our SO.
        xer() = (xer() & ~(kXerOv | kXerSo)) | (hostXer & (kXerOv | kXerSo));
    }
    if (i.word & 1) {
        // CR0 from the 64-bit result and the SO just settled.
        recordCr0(gpr(i.rS()));
    }
}

static_assert(sizeof(PPCTargetInterpreter) <= kTargetInterpreterStorageSize,
              "the signal path's storage holds an interpreter");
