// Floating-point instructions of the interpreter. Arithmetic, compares and conversions run on
// the host floating-point unit with the interpreted FPSCR installed for that one instruction, so
// results and flags are the processor's bit for bit; the host's own FPSCR and CR are put back
// in the same statement. The FPSCR instructions compute the new FPSCR in software and let the
// processor derive its summary bits.
#include "targetInterpreter/PPCTargetInterpreter.h"

#include "targetInterpreter/PPCHostFloat.h"

#include <string.h>

namespace {

struct HostFloatResult {
    double value;
    double fpscr;
    uint64_t cr;
};

double asDouble(uint64_t bits)
{
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

uint64_t asBits(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Installs the interpreted FPSCR, runs the instruction in its recording form, reads the FPSCR
// and CR, and puts the host's FPSCR back. The .machine lines let the assembler take the rounding
// and estimate forms that the baseline processor of the build lacks.
#define HOST_FLOAT_SEQUENCE(instruction)                                                       \
    ".machine push\n\t"                                                                        \
    ".machine power7\n\t"                                                                      \
    "mffs %[save]\n\t"                                                                         \
    "mtfsf 0xff,%[in]\n\t" instruction "\n\t"                                                  \
    "mffs %[out]\n\t"                                                                          \
    "mfcr %[cr]\n\t"                                                                           \
    "mtfsf 0xff,%[save]\n\t"                                                                   \
    ".machine pop"

#define FLOAT_OPERANDS_FLOAT_AB "%[t],%[a],%[b]"
#define FLOAT_OPERANDS_FLOAT_AC "%[t],%[a],%[c]"
#define FLOAT_OPERANDS_FLOAT_ACB "%[t],%[a],%[c],%[b]"
#define FLOAT_OPERANDS_FLOAT_B "%[t],%[b]"

#define PPC_HOST_FLOAT(Name, mnemonic, form)                                                   \
    HostFloatResult host##Name(double a, double b, double c, double in)                        \
    {                                                                                          \
        HostFloatResult r;                                                                     \
        double save;                                                                           \
        __asm__ __volatile__(HOST_FLOAT_SEQUENCE(mnemonic ". " FLOAT_OPERANDS_##form)          \
                             : [t] "=&d"(r.value), [save] "=&d"(save), [out] "=&d"(r.fpscr),   \
                               [cr] "=&r"(r.cr)                                                \
                             : [a] "d"(a), [b] "d"(b), [c] "d"(c), [in] "d"(in)                \
                             : "cr1");                                                         \
        return r;                                                                              \
    }
#include "targetInterpreter/PPCHostFloatOps.def"
#undef PPC_HOST_FLOAT

uint32_t frt(PPCTargetInterpreterInstruction i)
{
    return (i.word >> 21) & 31;
}

uint32_t fra(PPCTargetInterpreterInstruction i)
{
    return (i.word >> 16) & 31;
}

uint32_t frb(PPCTargetInterpreterInstruction i)
{
    return (i.word >> 11) & 31;
}

uint32_t frc(PPCTargetInterpreterInstruction i)
{
    return (i.word >> 6) & 31;
}

uint32_t fpscrBit(uint32_t n)
{
    return 1u << (31 - n);
}

// The exception bits that mcrfs clears in each FPSCR field (PowerPC bit numbers).
uint32_t mcrfsClearedBits(uint32_t field)
{
    switch (field) {
    case 0: return fpscrBit(0) | fpscrBit(3);                                   // FX, OX
    case 1: return fpscrBit(4) | fpscrBit(5) | fpscrBit(6) | fpscrBit(7);       // UX ZX XX VXSNAN
    case 2: return fpscrBit(8) | fpscrBit(9) | fpscrBit(10) | fpscrBit(11);     // VXISI..VXIMZ
    case 3: return fpscrBit(12);                                                // VXVC
    case 5: return fpscrBit(21) | fpscrBit(22) | fpscrBit(23);  // VXSOFT VXSQRT VXCVI
    default: return 0;
    }
}

} // namespace

void PPCTargetInterpreter::recordCr1(Insn i, uint32_t hostCr)
{
    if (i.word & 1)
        setCrField(1, hostCr >> 24);
}

#define PPC_HOST_FLOAT(Name, mnemonic, form)                                                   \
    void PPCTargetInterpreter::decode##Name(Insn i)                                            \
    {                                                                                          \
        const HostFloatResult r = host##Name(asDouble(fprBits(fra(i))), asDouble(fprBits(frb(i))), \
                                             asDouble(fprBits(frc(i))), asDouble(fpscr()));    \
        setFprBits(frt(i), asBits(r.value));                                                   \
        setFpscr(uint32_t(asBits(r.fpscr)));                                                   \
        recordCr1(i, uint32_t(r.cr));                                                          \
    }
#include "targetInterpreter/PPCHostFloatOps.def"
#undef PPC_HOST_FLOAT

#define HOST_COMPARE(Name, mnemonic)                                                           \
    void PPCTargetInterpreter::decode##Name(Insn i)                                            \
    {                                                                                          \
        const double a = asDouble(fprBits(fra(i))), b = asDouble(fprBits(frb(i)));             \
        double save, out;                                                                      \
        uint64_t cr;                                                                           \
        __asm__ __volatile__(HOST_FLOAT_SEQUENCE(mnemonic " 6,%[a],%[b]")                      \
                             : [save] "=&d"(save), [out] "=&d"(out), [cr] "=&r"(cr)            \
                             : [a] "d"(a), [b] "d"(b), [in] "d"(asDouble(fpscr()))             \
                             : "cr6");                                                         \
        setCrField((i.word >> 23) & 7, uint32_t(cr >> 4));                                    \
        setFpscr(uint32_t(asBits(out)));                                                       \
    }
HOST_COMPARE(Fcmpu, "fcmpu")
HOST_COMPARE(Fcmpo, "fcmpo")
#undef HOST_COMPARE

// The forms of extended opcode 583 other than mffs (bits 11-15 tell them apart), as the C
// library of a newer processor uses them to read the FPSCR and set its rounding mode.
bool PPCTargetInterpreter::moveFromFpscrForm(Insn i)
{
    constexpr uint32_t kControlBits = 0xFF;          // VE OE UE ZE XE NI RN
    constexpr uint32_t kEnableBits = 0xF8;           // VE OE UE ZE XE
    constexpr uint32_t kResultBits = 0x0007F000;     // FR FI FPRF
    const uint32_t now = fpscr();
    switch ((i.word >> 16) & 31) {
    case 0:  // mffs itself
        return false;
    case 1:  // mffsce: the whole FPSCR, then the exception enables cleared
        setFprBits(frt(i), now);
        replaceFpscr(i, now & ~kEnableBits);
        return true;
    case 22:  // mffscrn: the control bits, then RN from FRB
        setFprBits(frt(i), now & kControlBits);
        replaceFpscr(i, (now & ~3u) | uint32_t(fprBits(frb(i)) & 3));
        return true;
    case 23:  // mffscrni: the control bits, then RN from the immediate
        setFprBits(frt(i), now & kControlBits);
        replaceFpscr(i, (now & ~3u) | ((i.word >> 11) & 3));
        return true;
    case 24:  // mffsl: the control and result bits
        setFprBits(frt(i), now & (kControlBits | kResultBits));
        return true;
    default:  // the decimal rounding forms
        unknownWordStop();
    }
}

void PPCTargetInterpreter::decodeMffs(Insn i)
{
    if (moveFromFpscrForm(i))
        return;
    double save, out, image;
    uint64_t cr;
    __asm__ __volatile__(HOST_FLOAT_SEQUENCE("mffs. %[t]")
                         : [t] "=&d"(image), [save] "=&d"(save), [out] "=&d"(out),
                           [cr] "=&r"(cr)
                         : [in] "d"(asDouble(fpscr()))
                         : "cr1");
    setFprBits(frt(i), asBits(image));
    recordCr1(i, uint32_t(cr));
}

// Writes all eight fields at once, so that the processor recomputes FEX and VX.
void PPCTargetInterpreter::replaceFpscr(Insn i, uint32_t value)
{
    double save, out;
    uint64_t cr;
    __asm__ __volatile__(HOST_FLOAT_SEQUENCE("mtfsf. 0xff,%[v]")
                         : [save] "=&d"(save), [out] "=&d"(out), [cr] "=&r"(cr)
                         : [in] "d"(asDouble(fpscr())), [v] "d"(asDouble(value))
                         : "cr1");
    setFpscr(uint32_t(asBits(out)));
    recordCr1(i, uint32_t(cr));
}

void PPCTargetInterpreter::decodeMtfsf(Insn i)
{
    const uint32_t fm = (i.word >> 17) & 0xff;
    const uint32_t source = uint32_t(fprBits(frb(i)));
    uint32_t mask = 0;
    for (uint32_t field = 0; field < 8; ++field)
        if ((fm >> (7 - field)) & 1)
            mask |= 0xfu << (28 - 4 * field);
    replaceFpscr(i, (fpscr() & ~mask) | (source & mask));
}

void PPCTargetInterpreter::decodeMtfsfi(Insn i)
{
    const uint32_t shift = 28 - 4 * ((i.word >> 23) & 7);
    const uint32_t u = (i.word >> 12) & 0xf;
    replaceFpscr(i, (fpscr() & ~(0xfu << shift)) | (u << shift));
}

void PPCTargetInterpreter::decodeMtfsb0(Insn i)
{
    replaceFpscr(i, fpscr() & ~fpscrBit((i.word >> 21) & 31));
}

void PPCTargetInterpreter::decodeMtfsb1(Insn i)
{
    replaceFpscr(i, fpscr() | fpscrBit((i.word >> 21) & 31));
}

void PPCTargetInterpreter::decodeMcrfs(Insn i)
{
    const uint32_t bfa = (i.word >> 18) & 7;
    const uint32_t value = fpscr();
    setCrField((i.word >> 23) & 7, value >> (28 - 4 * bfa));
    replaceFpscr(Insn{i.word & ~1u}, value & ~mcrfsClearedBits(bfa));
}

uint64_t hostWidenSingle(uint32_t single)
{
    double widened;
    __asm__("lfs %0,%1" : "=d"(widened) : "m"(single));
    return asBits(widened);
}

uint32_t hostStoreSingle(uint64_t bits)
{
    uint32_t single;
    __asm__("stfs %1,%0" : "=m"(single) : "d"(asDouble(bits)));
    return single;
}
