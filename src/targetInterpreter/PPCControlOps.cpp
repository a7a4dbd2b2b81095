// Condition-register, branch, special-register, cache, synchronisation and system-call
// instructions of the interpreter.
#include "targetInterpreter/PPCTargetInterpreter.h"


namespace {

constexpr uint64_t kMsrLittleEndian = 1;
constexpr uint64_t kHostPrctl = 171;
constexpr uint64_t kEndianLittle = 1;  // PR_ENDIAN_LITTLE
// A call stops the step as a word the stepper cannot run does.
constexpr uint32_t kSystemCallStop = 4;
constexpr uint32_t kSprXer = 1;
constexpr uint32_t kSprLr = 8;
constexpr uint32_t kSprCtr = 9;

uint32_t fieldBt(PPCTargetInterpreterInstruction i)
{
    return (i.word >> 21) & 31;
}

uint32_t fieldBf(PPCTargetInterpreterInstruction i)
{
    return (i.word >> 23) & 7;
}

uint32_t fieldBfa(PPCTargetInterpreterInstruction i)
{
    return (i.word >> 18) & 7;
}

// The SPR number, its two five-bit halves swapped back.
uint32_t sprNumber(PPCTargetInterpreterInstruction i)
{
    return ((i.word >> 16) & 31) | (((i.word >> 11) & 31) << 5);
}

// The XER as the processor keeps it after mtxer (reserved bits read back as it makes them).
uint64_t xerAsHostKeeps(uint64_t value)
{
    uint64_t kept, save;
    __asm__ __volatile__("mfxer %[save]\n\t"
                         "mtxer %[v]\n\t"
                         "mfxer %[kept]\n\t"
                         "mtxer %[save]"
                         : [kept] "=&r"(kept), [save] "=&r"(save)
                         : [v] "r"(value));
    return kept;
}

bool opAnd(bool a, bool b) { return a && b; }
bool opAndc(bool a, bool b) { return a && !b; }
bool opOr(bool a, bool b) { return a || b; }
bool opOrc(bool a, bool b) { return a || !b; }
bool opXor(bool a, bool b) { return a != b; }
bool opNand(bool a, bool b) { return !(a && b); }
bool opNor(bool a, bool b) { return !(a || b); }
bool opEqv(bool a, bool b) { return a == b; }

} // namespace

void PPCTargetInterpreter::crLogical(Insn i, bool (*op)(bool, bool))
{
    setCrBit(fieldBt(i), op(crBit(i.rA()), crBit(i.rB())));
}

void PPCTargetInterpreter::decodeCrand(Insn i) { crLogical(i, opAnd); }
void PPCTargetInterpreter::decodeCrandc(Insn i) { crLogical(i, opAndc); }
void PPCTargetInterpreter::decodeCror(Insn i) { crLogical(i, opOr); }
void PPCTargetInterpreter::decodeCrorc(Insn i) { crLogical(i, opOrc); }
void PPCTargetInterpreter::decodeCrxor(Insn i) { crLogical(i, opXor); }
void PPCTargetInterpreter::decodeCrnand(Insn i) { crLogical(i, opNand); }
void PPCTargetInterpreter::decodeCrnor(Insn i) { crLogical(i, opNor); }
void PPCTargetInterpreter::decodeCreqv(Insn i) { crLogical(i, opEqv); }

void PPCTargetInterpreter::decodeMcrf(Insn i)
{
    setCrField(fieldBf(i), crField(fieldBfa(i)));
}

void PPCTargetInterpreter::decodeMcrxr(Insn i)
{
    setCrField(fieldBf(i), uint32_t(xer() >> 28) & 0xf);
    xer() &= ~uint64_t(0xf0000000u);
}

void PPCTargetInterpreter::decodeMtcrf(Insn i)
{
    // FXM bit 7 (instruction bit 19) selects field 0, bit 0 field 7.
    const uint32_t fxm = (i.word >> 12) & 0xff;
    const uint32_t source = uint32_t(gpr(i.rS()));
    for (uint32_t field = 0; field < 8; ++field)
        if ((fxm >> (7 - field)) & 1)
            setCrField(field, source >> (28 - 4 * field));
}

void PPCTargetInterpreter::decodeMfcr(Insn i)
{
    gpr(i.rS()) = uint32_t(ccr());
}

void PPCTargetInterpreter::branchTo(uint64_t target)
{
    nip() = target;
    pcWritten_ = 1;
}

bool PPCTargetInterpreter::branchConditionHolds(Insn i, bool decrementCounter)
{
    const uint32_t bo = (i.word >> 21) & 31;
    bool counterOk = true;
    if (decrementCounter && (bo & 0x4) == 0) {
        ctr() -= 1;
        counterOk = (ctr() != 0) != ((bo & 0x2) != 0);
    }
    bool conditionOk = true;
    if ((bo & 0x10) == 0)
        conditionOk = crBit(i.rA()) == ((bo & 0x8) != 0);
    return counterOk && conditionOk;
}

void PPCTargetInterpreter::decodeB(Insn i)
{
    uint64_t displacement = i.word & 0x03fffffc;
    if (displacement & 0x02000000)
        displacement |= ~uint64_t(0x03ffffff);
    const uint64_t target = ((i.word >> 1) & 1) ? displacement : nip() + displacement;
    if (i.word & 1)
        lr() = nip() + 4;
    branchTo(target);
}

void PPCTargetInterpreter::decodeBc(Insn i)
{
    const uint64_t displacement = uint64_t(int64_t(int16_t(i.word & 0xfffc)));
    const uint64_t target = ((i.word >> 1) & 1) ? displacement : nip() + displacement;
    const bool taken = branchConditionHolds(i, true);
    if (i.word & 1)
        lr() = nip() + 4;
    if (taken)
        branchTo(target);
}

void PPCTargetInterpreter::decodeBclr(Insn i)
{
    // The target is read before LK changes LR.
    const uint64_t target = lr() & ~uint64_t(3);
    const bool taken = branchConditionHolds(i, true);
    if (i.word & 1)
        lr() = nip() + 4;
    if (taken)
        branchTo(target);
}

void PPCTargetInterpreter::decodeBcctr(Insn i)
{
    const uint64_t target = ctr() & ~uint64_t(3);
    const bool taken = branchConditionHolds(i, false);
    if (i.word & 1)
        lr() = nip() + 4;
    if (taken)
        branchTo(target);
}

void PPCTargetInterpreter::decodeMtspr(Insn i)
{
    const uint64_t value = gpr(i.rS());
    switch (sprNumber(i)) {
    case kSprXer: xer() = xerAsHostKeeps(value); break;
    case kSprLr: lr() = value; break;
    case kSprCtr: ctr() = value; break;
    default:
        unknownWordStop();  // a special register the stepper does not keep
    }
}

void PPCTargetInterpreter::decodeMfspr(Insn i)
{
    switch (sprNumber(i)) {
    case kSprXer: gpr(i.rS()) = xer(); break;
    case kSprLr: gpr(i.rS()) = lr(); break;
    case kSprCtr: gpr(i.rS()) = ctr(); break;
    default:
        unknownWordStop();
    }
}

void PPCTargetInterpreter::decodeMftb(Insn i)
{
    uint64_t timeBase;
    __asm__ __volatile__("mftb %0" : "=r"(timeBase));
    gpr(i.rS()) = timeBase;
}

void PPCTargetInterpreter::decodeSc(Insn)
{
    systemCall();
}

void PPCTargetInterpreter::systemCall()
{
    if (gpr(0) == kHostPrctl) {
        // Generated code switches byte order with prctl(PR_SET_ENDIAN): a real call would turn
        // the handler's own code around, so only the interpreted thread's order changes.
        littleEndian_ = gpr(4) == kEndianLittle;
        msr() = littleEndian_ ? (msr() | kMsrLittleEndian) : (msr() & ~kMsrLittleEndian);
        return;
    }
    // Any other call stops the step: made here it would run inside the handler, under the
    // handler's signal mask. A mask read there (the translator's own code saving its mask to put
    // back later) would hand the thread the handler's mask, which blocks SIGSEGV, and the thread's
    // next routine fault in generated code would end the process; a blocking call would wait with
    // every signal blocked. The thread makes the call itself, as at the other stops.
    stop(kSystemCallStop);
}

// The cache instructions act on the host line at EA directly, without the subject check.
void PPCTargetInterpreter::decodeDcbf(Insn i)
{
    __asm__ __volatile__("dcbf 0,%0" ::"r"(raOrZero(i) + gpr(i.rB())) : "memory");
}

void PPCTargetInterpreter::decodeDcbst(Insn i)
{
    __asm__ __volatile__("dcbst 0,%0" ::"r"(raOrZero(i) + gpr(i.rB())) : "memory");
}

void PPCTargetInterpreter::decodeDcbt(Insn i)
{
    __asm__ __volatile__("dcbt 0,%0" ::"r"(raOrZero(i) + gpr(i.rB())) : "memory");
}

void PPCTargetInterpreter::decodeDcbtst(Insn i)
{
    __asm__ __volatile__("dcbtst 0,%0" ::"r"(raOrZero(i) + gpr(i.rB())) : "memory");
}

void PPCTargetInterpreter::decodeDcbz(Insn i)
{
    __asm__ __volatile__("dcbz 0,%0" ::"r"(raOrZero(i) + gpr(i.rB())) : "memory");
}

void PPCTargetInterpreter::decodeIcbi(Insn i)
{
    __asm__ __volatile__("icbi 0,%0" ::"r"(raOrZero(i) + gpr(i.rB())) : "memory");
}

void PPCTargetInterpreter::decodeSync(Insn)
{
    __asm__ __volatile__("sync" ::: "memory");
}

void PPCTargetInterpreter::decodeIsync(Insn)
{
    __asm__ __volatile__("isync" ::: "memory");
}
