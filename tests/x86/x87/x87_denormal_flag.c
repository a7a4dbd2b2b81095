/* The x87's denormal-operand flag (DE) at 80 bits, and the result of FCHS and FABS on an empty
 * register, where x86 itself is the oracle (qemu-i386 never sets DE):
 * - loads of single and double denormals set DE; an 80-bit load does not;
 * - arithmetic, square root, rounding, scaling, extraction, remainders, the transcendental
 *   functions and compares of a denormal or pseudo-denormal operand, from a register or from
 *   memory, set it; not beside a NaN (a compare's too, ordered or not, whether the denormal
 *   comes from a register or from memory), nor for a division by zero or an invalid operation;
 * - stores (FST, FIST, FBSTP) of a denormal, FXAM, FCHS, FABS and register moves do not;
 * - FCHS and FABS of an empty ST(0) leave the stack underflow's indefinite as it is, and FBSTP
 *   of it stores the decimal indefinite (its ten bytes are loaded back as ST(0));
 * - a denormal single or double operand of arithmetic sets it as a register does (not beside a
 *   NaN, an empty ST(0) or a division by zero), and a load of one onto a full stack does not;
 * - a signalling single or double operand of arithmetic is not quieted before the operation:
 *   beside a quiet NaN the quiet one is the result, and beside an empty ST(0) the indefinite;
 * - FXTRACT of a signalling NaN is an invalid operation;
 * - FSCALE truncates a fractional scale exactly: no precision flag;
 * - FPREM whose remainder is denormal, of normal operands, does not set it.
 * Each case prints the status word after it, C1 left out, and ST(0). Generated code runs each
 * case too: the body is entered hot. The expected output is this machine's x87. */
#include <stdint.h>
#include <stdio.h>

typedef struct {
    uint64_t m;
    uint16_t se;
} __attribute__((packed)) Extended;

Extended den = {0x0000000000001234ull, 0}, pden = {0x8000000000001234ull, 0};
Extended one = {0x8000000000000000ull, 0x3fff}, qnan = {0xc000000000000000ull, 0x7fff};
Extended snan = {0xa000000000000000ull, 0x7fff}, inf = {0x8000000000000000ull, 0x7fff};
Extended zero = {0, 0};
Extended tinyDivisor = {0xc000000000000098ull, 1}, tinyDividend = {0x90ebe6e3bd207c79ull, 2};
Extended minusHalf = {0x8000000000000000ull, 0xbffe}, twoAndAHalf = {0xa000000000000000ull, 0x4000};
uint32_t fden = 0x00000123, fsnan = 0x7fbfffff;
uint64_t dden = 0x0000000000001234ull, dsnan = 0x7ff7ffffffffffffull;
uint16_t sw;
Extended top, out;
float fo;
double dout;
int32_t io;
char bcd[10];

#define CASE(name, body)                                                                          \
    static void name(void)                                                                        \
    {                                                                                             \
        __asm__ volatile("fninit\n" body "\nfnstsw sw\nfstpt top\nfninit");                       \
    }
CASE(fldsDenormal, "flds fden")
CASE(fldlDenormal, "fldl dden")
CASE(fldtDenormal, "fldt den")
CASE(faddDenormal, "fldt one\nfldt den\nfadd %st(1),%st")
CASE(faddPseudoDenormal, "fldt one\nfldt pden\nfadd %st(1),%st")
CASE(faddDenormalQuietNaN, "fldt qnan\nfldt den\nfadd %st(1),%st")
CASE(faddDenormalSignallingNaN, "fldt snan\nfldt den\nfadd %st(1),%st")
CASE(faddDenormalInfinity, "fldt inf\nfldt den\nfadd %st(1),%st")
CASE(fsubDenormals, "fldt den\nfldt den\nfsub %st(1),%st")
CASE(fdivDenormalByZero, "fldt zero\nfldt den\nfdiv %st(1),%st")
CASE(fdivOneByDenormal, "fldt den\nfldt one\nfdiv %st(1),%st")
CASE(fdivInfinityByDenormal, "fldt den\nfldt inf\nfdiv %st(1),%st")
CASE(fmulDenormalZero, "fldt zero\nfldt den\nfmul %st(1),%st")
CASE(fmulDenormalInfinity, "fldt inf\nfldt den\nfmul %st(1),%st")
CASE(faddsDenormal, "fldt one\nfadds fden")
CASE(faddlDenormal, "fldt one\nfaddl dden")
CASE(fsqrtDenormal, "fldt den\nfsqrt")
CASE(fsqrtNegativeDenormal, "fldt den\nfchs\nfsqrt")
CASE(frndintDenormal, "fldt den\nfrndint")
CASE(fxtractDenormal, "fldt den\nfxtract")
CASE(fscaleDenormal, "fldt one\nfldt den\nfscale")
CASE(fscaleByDenormal, "fldt den\nfldt one\nfscale")
CASE(fpremDenormal, "fldt one\nfldt den\nfprem")
CASE(fpremByDenormal, "fldt den\nfldt one\nfprem")
CASE(fprem1Denormal, "fldt one\nfldt den\nfprem1")
CASE(fpremDenormalRemainder, "fldt tinyDivisor\nfldt tinyDividend\nfprem")
CASE(fsinDenormal, "fldt den\nfsin")
CASE(fcosDenormal, "fldt den\nfcos")
CASE(fptanDenormal, "fldt den\nfptan\nfstp %st(0)")
CASE(f2xm1Denormal, "fldt den\nf2xm1")
CASE(fyl2xOfDenormal, "fldt one\nfldt den\nfyl2x")
CASE(fpatanDenormal, "fldt one\nfldt den\nfpatan")
CASE(fcomsDenormal, "fldt one\nfcoms fden")
CASE(ftstDenormal, "fldt den\nftst")
CASE(ftstPseudoDenormal, "fldt pden\nftst")
CASE(fcomPseudoDenormalDenormal, "fldt den\nfldt pden\nfcom %st(1)")
CASE(fucomDenormal, "fldt one\nfldt den\nfucom")
CASE(fcomDenormalQuietNaN, "fldt den\nfldt qnan\nfcom %st(1)")
CASE(fucomDenormalQuietNaN, "fldt qnan\nfldt den\nfucom %st(1)")
CASE(fcomDenormalSignallingNaN, "fldt snan\nfldt den\nfcom %st(1)")
CASE(fcomsDenormalQuietNaN, "fldt qnan\nfcoms fden")
CASE(fcomplDenormalQuietNaN, "fldt qnan\nfcompl dden\nfldz")
CASE(fcomsSignallingDenormal, "fldt den\nfcoms fsnan")
CASE(fstsDenormal, "fldt den\nfsts fo")
CASE(fstlDenormal, "fldt den\nfstl dout")
CASE(fistlDenormal, "fldt den\nfistl io")
CASE(fxamDenormal, "fldt den\nfxam")
CASE(fchsDenormal, "fldt den\nfchs")
CASE(fabsDenormal, "fldt den\nfabs")
CASE(fldRegisterDenormal, "fldt den\nfld %st(0)")
CASE(fchsEmpty, "fldt one\nfstp %st(0)\nfchs")
CASE(fabsEmpty, "fldt one\nfstp %st(0)\nfabs")
CASE(fbstpEmpty, "fldt one\nffree %st(0)\nfbstp bcd\nfldt bcd")
CASE(faddsDenormalEmpty, "fadds fden")
CASE(faddsDenormalQuietNaN, "fldt qnan\nfadds fden")
CASE(faddlDenormalSignallingNaN, "fldt snan\nfaddl dden")
CASE(fdivrsDenormalByZero, "fldt zero\nfdivrs fden")
CASE(fmullDenormalInfinity, "fldt inf\nfmull dden")
CASE(fldsDenormalFull, "fldt one\nfld %st(0)\nfld %st(0)\nfld %st(0)\nfld %st(0)\nfld %st(0)\n"
                       "fld %st(0)\nfld %st(0)\nflds fden")
CASE(faddsSignallingQuietNaN, "fldt qnan\nfadds fsnan")
CASE(fmullSignallingQuietNaN, "fldt qnan\nfmull dsnan")
CASE(fsubsSignallingEmpty, "fsubs fsnan")
CASE(fdivrlSignallingOne, "fldt one\nfdivrl dsnan")
CASE(fxtractSignallingNaN, "fldt snan\nfxtract")
CASE(fscaleByMinusHalf, "fldt minusHalf\nfldt one\nfscale")
CASE(fscaleByTwoAndAHalf, "fldt twoAndAHalf\nfldt one\nfscale")

static const struct {
    const char *name;
    void (*run)(void);
} kCases[] = {
#define ROW(f) {#f, f}
    ROW(fldsDenormal), ROW(fldlDenormal), ROW(fldtDenormal), ROW(faddDenormal),
    ROW(faddPseudoDenormal), ROW(faddDenormalQuietNaN), ROW(faddDenormalSignallingNaN),
    ROW(faddDenormalInfinity), ROW(fsubDenormals), ROW(fdivDenormalByZero),
    ROW(fdivOneByDenormal), ROW(fdivInfinityByDenormal), ROW(fmulDenormalZero),
    ROW(fmulDenormalInfinity), ROW(faddsDenormal), ROW(faddlDenormal), ROW(fsqrtDenormal),
    ROW(fsqrtNegativeDenormal), ROW(frndintDenormal), ROW(fxtractDenormal),
    ROW(fscaleDenormal), ROW(fscaleByDenormal), ROW(fpremDenormal), ROW(fpremByDenormal),
    ROW(fprem1Denormal), ROW(fpremDenormalRemainder), ROW(fsinDenormal), ROW(fcosDenormal), ROW(fptanDenormal),
    ROW(f2xm1Denormal), ROW(fyl2xOfDenormal), ROW(fpatanDenormal),
    ROW(fcomsDenormal), ROW(ftstDenormal), ROW(ftstPseudoDenormal), ROW(fcomPseudoDenormalDenormal), ROW(fucomDenormal),
    ROW(fcomDenormalQuietNaN), ROW(fucomDenormalQuietNaN), ROW(fcomDenormalSignallingNaN),
    ROW(fcomsDenormalQuietNaN), ROW(fcomplDenormalQuietNaN), ROW(fcomsSignallingDenormal), ROW(fstsDenormal),
    ROW(fstlDenormal), ROW(fistlDenormal), ROW(fxamDenormal), ROW(fchsDenormal),
    ROW(fabsDenormal), ROW(fldRegisterDenormal), ROW(fchsEmpty), ROW(fabsEmpty), ROW(fbstpEmpty),
    ROW(faddsDenormalEmpty), ROW(faddsDenormalQuietNaN), ROW(faddlDenormalSignallingNaN),
    ROW(fdivrsDenormalByZero), ROW(fmullDenormalInfinity), ROW(fldsDenormalFull),
    ROW(faddsSignallingQuietNaN), ROW(fmullSignallingQuietNaN), ROW(fsubsSignallingEmpty),
    ROW(fdivrlSignallingOne), ROW(fxtractSignallingNaN), ROW(fscaleByMinusHalf), ROW(fscaleByTwoAndAHalf),
};

int main(void)
{
    /* 300 rounds: the later ones run in generated code; each must print as the first. */
    for (int round = 0; round < 300; ++round) {
        for (unsigned k = 0; k < sizeof kCases / sizeof kCases[0]; ++k) {
            kCases[k].run();
            if (round == 0 || round == 299)
                printf("%d %-26s sw=%04x st0=%04x:%016llx\n", round, kCases[k].name, sw & ~0x0200,
                       top.se, (unsigned long long)top.m);
        }
    }
    return 0;
}
