// Integer arithmetic of the interpreter. The forms whose carry and overflow rules are the
// subtlest run on the host itself, with the interpreted XER installed for the one instruction.
#include "targetInterpreter/PPCTargetInterpreter.h"

namespace {

// Counted from the least significant end. The same mask tests the interpreted XER before an
// addition and the XER image a host instruction leaves behind.
constexpr uint64_t kXerCa = uint64_t(1) << 29;

// The result register and the complete XER after one host instruction. The XER image holds every
// flag that instruction touched, so callers must pick the flags their instruction defines rather
// than install it whole.
struct HostResult {
    uint64_t value;
    uint64_t xer;
};

// Runs `mnemonic rt,ra,rb` (or `mnemonic rt,ra`) with the given XER; the host's XER is put back
// inside the same statement, so the compiler never sees it changed.
#define HOST_BINARY(function, mnemonic)                                                      \
    HostResult function(uint64_t a, uint64_t b, uint64_t xerIn)                             \
    {                                                                                        \
        HostResult r;                                                                        \
        uint64_t save;                                                                       \
        __asm__ __volatile__("mfxer %[save]\n\t"                                             \
                             "mtxer %[xin]\n\t" mnemonic " %[t],%[a],%[b]\n\t"               \
                             "mfxer %[xout]\n\t"                                             \
                             "mtxer %[save]"                                                 \
                             : [t] "=&r"(r.value), [save] "=&r"(save), [xout] "=&r"(r.xer)  \
                             : [a] "r"(a), [b] "r"(b), [xin] "r"(xerIn)                      \
                             : "cr0");                                                       \
        return r;                                                                            \
    }
// One-source twin of HOST_BINARY. The early-clobber outputs matter: save is written before xin and
// a are read, so sharing a register with either would destroy an input. The dotted mnemonics
// overwrite the host's CR0, hence the clobber; that CR0 is not returned.
#define HOST_UNARY(function, mnemonic)                                                       \
    HostResult function(uint64_t a, uint64_t xerIn)                                          \
    {                                                                                        \
        HostResult r;                                                                        \
        uint64_t save;                                                                       \
        __asm__ __volatile__("mfxer %[save]\n\t"                                             \
                             "mtxer %[xin]\n\t" mnemonic " %[t],%[a]\n\t"                    \
                             "mfxer %[xout]\n\t"                                             \
                             "mtxer %[save]"                                                 \
                             : [t] "=&r"(r.value), [save] "=&r"(save), [xout] "=&r"(r.xer)  \
                             : [a] "r"(a), [xin] "r"(xerIn)                                  \
                             : "cr0");                                                       \
        return r;                                                                            \
    }
// For mnemonics without the o or dot suffix, which neither read nor write XER or CR0. Nothing has
// to be saved, and the asm needs no volatile because its output depends on a and b alone.
#define HOST_VALUE(function, mnemonic)                                                       \
    uint64_t function(uint64_t a, uint64_t b)                                                \
    {                                                                                        \
        uint64_t t;                                                                          \
        __asm__(mnemonic " %[t],%[a],%[b]" : [t] "=r"(t) : [a] "r"(a), [b] "r"(b));          \
        return t;                                                                            \
    }

// The overflow-and-record form is run whatever the OE and Rc bits of the interpreted word are, so
// one wrapper serves all its variants. In the subf family the first operand is subtracted from the
// second: a = 3, b = 5 gives 2.
HOST_BINARY(hostAdde, "addeo.")
HOST_BINARY(hostSubf, "subfo.")
HOST_BINARY(hostSubfc, "subfco.")
HOST_BINARY(hostSubfe, "subfeo.")
HOST_BINARY(hostMullw, "mullwo.")
HOST_BINARY(hostMulld, "mulldo.")
HOST_BINARY(hostDivd, "divdo.")
HOST_BINARY(hostDivdu, "divduo.")
HOST_UNARY(hostAddme, "addmeo.")
HOST_UNARY(hostSubfme, "subfmeo.")
HOST_VALUE(hostMulhw, "mulhw")
HOST_VALUE(hostMulhwu, "mulhwu")
HOST_VALUE(hostMulhd, "mulhd")
HOST_VALUE(hostMulhdu, "mulhdu")
HOST_VALUE(hostDivw, "divw")
HOST_VALUE(hostDivwu, "divwu")

#undef HOST_BINARY
#undef HOST_UNARY
#undef HOST_VALUE

bool signedAddOverflows(uint64_t a, uint64_t b, uint64_t sum)
{
    // Overflow needs operands of equal sign and a sum of the other sign. With a = b =
    // 0x4000000000000000 the sum is 0x8000000000000000: a ^ b is 0, a ^ sum has its top bit set,
    // so the result is true.
    return ((~(a ^ b) & (a ^ sum)) >> 63) != 0;
}

// PowerPC bit 21, which is bit 10 from the low end. Only meaningful for XO forms; in D forms this
// position belongs to the immediate.
bool oe(PPCTargetInterpreterInstruction i)
{
    return (i.word >> 10) & 1;
}

// PowerPC bit 31, the lowest bit of the word; in D forms it is an immediate bit as well.
bool rc(PPCTargetInterpreterInstruction i)
{
    return i.word & 1;
}

} // namespace

// The rS field is also the RT field, so it names the destination here. A negative displacement
// wraps modulo 2^64 and so subtracts. No flags change.
void PPCTargetInterpreter::decodeAddi(Insn i)
{
    gpr(i.rS()) = raOrZero(i) + uint64_t(i.d());
}

void PPCTargetInterpreter::decodeAddis(Insn i)
{
    // The conversion to unsigned comes before the shift, so a negative immediate is not shifted as
    // a signed value: -1 becomes 0xffffffffffff0000.
    gpr(i.rS()) = raOrZero(i) + (uint64_t(i.d()) << 16);
}

void PPCTargetInterpreter::decodeAddic(Insn i)
{
    // Unlike addi, this reads r0 as a register. An unsigned sum below a means the addition
    // wrapped: a = 5 with -1 gives 4 and sets CA, a = 0 with -1 gives all ones and clears it.
    const uint64_t a = gpr(i.rA());
    const uint64_t sum = a + uint64_t(i.d());
    setCarry(sum < a);
    gpr(i.rS()) = sum;
}

void PPCTargetInterpreter::decodeAddicDot(Insn i)
{
    // Recording is unconditional, since a D form has no Rc bit to test.
    decodeAddic(i);
    recordCr0(gpr(i.rS()));
}

void PPCTargetInterpreter::decodeSubfic(Insn i)
{
    // Computes immediate minus RA. The wrapper also runs the overflow form, so only CA is taken
    // from its XER; OV and SO must stay as they were. RA = 3 with immediate 5 gives 2 and CA set.
    const HostResult r = hostSubfc(gpr(i.rA()), uint64_t(i.d()), xer());
    gpr(i.rS()) = r.value;
    setCarry((r.xer & kXerCa) != 0);
}

void PPCTargetInterpreter::decodeMulli(Insn i)
{
    // The low 64 bits of a product are the same for signed and unsigned factors, so unsigned
    // multiplication serves and cannot overflow in the C++ sense.
    gpr(i.rS()) = gpr(i.rA()) * uint64_t(i.d());
}

void PPCTargetInterpreter::decodeAdd(Insn i)
{
    const uint64_t a = gpr(i.rA()), b = gpr(i.rB()), sum = a + b;
    // Overflow is settled before CR0 because a record form's CR0 includes SO, which this same
    // instruction may have just set. The other software forms keep this order.
    if (oe(i))
        setOverflow(signedAddOverflows(a, b, sum));
    gpr(i.rS()) = sum;
    if (rc(i))
        recordCr0(sum);
}

void PPCTargetInterpreter::decodeAddc(Insn i)
{
    // Both operands are copied first, as RT may be RA or RB. CA is set whether or not OE is. The
    // sum < a test is exact only because no carry comes in.
    const uint64_t a = gpr(i.rA()), b = gpr(i.rB()), sum = a + b;
    setCarry(sum < a);
    if (oe(i))
        setOverflow(signedAddOverflows(a, b, sum));
    gpr(i.rS()) = sum;
    if (rc(i))
        recordCr0(sum);
}

void PPCTargetInterpreter::decodeAddze(Insn i)
{
    // CA is read before setCarry replaces it. The addend is 0 or 1, so the sum wraps only for RA
    // all ones with CA set, giving 0 and a new carry.
    const uint64_t a = gpr(i.rA()), ca = (xer() & kXerCa) ? 1 : 0, sum = a + ca;
    setCarry(sum < a);
    if (oe(i))
        setOverflow(signedAddOverflows(a, ca, sum));
    gpr(i.rS()) = sum;
    if (rc(i))
        recordCr0(sum);
}

void PPCTargetInterpreter::decodeSubfze(Insn i)
{
    // Adds CA to the complement of RA. RA = 0 with CA set gives all ones plus 1: the result is 0
    // and CA is set again.
    const uint64_t a = ~gpr(i.rA()), ca = (xer() & kXerCa) ? 1 : 0, sum = a + ca;
    setCarry(sum < a);
    if (oe(i))
        setOverflow(signedAddOverflows(a, ca, sum));
    gpr(i.rS()) = sum;
    if (rc(i))
        recordCr0(sum);
}

void PPCTargetInterpreter::decodeNeg(Insn i)
{
    const uint64_t a = gpr(i.rA()), result = ~a + 1;
    // The most negative value is its own negation, the one input whose result does not fit.
    if (oe(i))
        setOverflow(a == (uint64_t(1) << 63));
    gpr(i.rS()) = result;
    if (rc(i))
        recordCr0(result);
}

// The operands keep the assembler order RA, RB. The carrying argument says whether CA belongs to
// this instruction's results. The register is written before takeHostFlags, which receives the
// instruction and the XER image but not the value.
#define XO_HOST_BINARY(Name, host, carrying)                                                  \
    void PPCTargetInterpreter::decode##Name(Insn i)                                           \
    {                                                                                         \
        const HostResult r = host(gpr(i.rA()), gpr(i.rB()), xer());                           \
        gpr(i.rS()) = r.value;                                                                \
        takeHostFlags(i, r.xer, carrying);                                          \
    }
// Both users of this macro define CA, so the carrying argument is fixed at true.
#define XO_HOST_UNARY(Name, host)                                                             \
    void PPCTargetInterpreter::decode##Name(Insn i)                                           \
    {                                                                                         \
        const HostResult r = host(gpr(i.rA()), xer());                                        \
        gpr(i.rS()) = r.value;                                                                \
        takeHostFlags(i, r.xer, true);                                              \
    }

// Adde cannot use the sum < a test: with b all ones and CA set the sum equals a although it
// wrapped. Rows with and without the trailing o share a host function, as the overflow form runs
// either way.
XO_HOST_BINARY(Adde, hostAdde, true)
XO_HOST_BINARY(Subf, hostSubf, false)
XO_HOST_BINARY(Subfc, hostSubfc, true)
XO_HOST_BINARY(Subfe, hostSubfe, true)
XO_HOST_BINARY(Mulld, hostMulld, false)
XO_HOST_BINARY(Mulldo, hostMulld, false)
XO_HOST_BINARY(Divd, hostDivd, false)
XO_HOST_BINARY(Divdo, hostDivd, false)
XO_HOST_BINARY(Divdu, hostDivdu, false)
XO_HOST_BINARY(Divduo, hostDivdu, false)
XO_HOST_UNARY(Addme, hostAddme)
XO_HOST_UNARY(Subfme, hostSubfme)

#undef XO_HOST_BINARY
#undef XO_HOST_UNARY

void PPCTargetInterpreter::decodeMullw(Insn i)
{
    // RT receives the full 64-bit product of the two low words. 0x10000 times 0x10000 gives
    // 0x100000000, which does not fit a signed word and so counts as overflow when OE is set.
    const HostResult r = hostMullw(gpr(i.rA()), gpr(i.rB()), xer());
    gpr(i.rS()) = r.value;
    takeHostFlags(i, r.xer, false);
}

void PPCTargetInterpreter::decodeMulhw(Insn i)
{
    // The processor defines only the low word of this result; the upper word is copied from the
    // host and takes part in the CR0 comparison.
    gpr(i.rS()) = hostMulhw(gpr(i.rA()), gpr(i.rB()));
    if (rc(i))
        recordCr0(gpr(i.rS()));
}

void PPCTargetInterpreter::decodeMulhwu(Insn i)
{
    // The unsigned form differs in the high word: 0xffffffff squared gives 0xfffffffe here, while
    // mulhw sees -1 times -1 and gives 0.
    gpr(i.rS()) = hostMulhwu(gpr(i.rA()), gpr(i.rB()));
    if (rc(i))
        recordCr0(gpr(i.rS()));
}

void PPCTargetInterpreter::decodeMulhd(Insn i)
{
    // Signed high half of the 128-bit product; -1 times -1 gives 0.
    gpr(i.rS()) = hostMulhd(gpr(i.rA()), gpr(i.rB()));
    if (rc(i))
        recordCr0(gpr(i.rS()));
}

void PPCTargetInterpreter::decodeMulhdu(Insn i)
{
    // Unsigned high half; all ones squared gives 0xfffffffffffffffe.
    gpr(i.rS()) = hostMulhdu(gpr(i.rA()), gpr(i.rB()));
    if (rc(i))
        recordCr0(gpr(i.rS()));
}

void PPCTargetInterpreter::decodeDivw(Insn i)
{
    // These copies serve only the overflow test; the host divides the registers themselves and
    // looks at their low words.
    const int32_t a = int32_t(gpr(i.rA())), b = int32_t(gpr(i.rB()));
    // The upper word, and the quotient of an overflowing division, are whatever the host
    // gives; it never traps.
    const uint64_t quotient = hostDivw(gpr(i.rA()), gpr(i.rB()));
    if (oe(i))
        setOverflow(b == 0 || (a == INT32_MIN && b == -1));
    gpr(i.rS()) = quotient;
    if (rc(i))
        recordCr0(quotient);
}

void PPCTargetInterpreter::decodeDivwu(Insn i)
{
    const uint64_t quotient = hostDivwu(gpr(i.rA()), gpr(i.rB()));
    // RB is read again here, so this must precede the write to RT, which may be the same register.
    // Only the low word counts: 0x100000000 is a zero divisor.
    if (oe(i))
        setOverflow(uint32_t(gpr(i.rB())) == 0);
    gpr(i.rS()) = quotient;
    if (rc(i))
        recordCr0(quotient);
}
