// The x87 and SSE reference operations, in inline assembly so that the compiler adds nothing.
#include "X87Oracle.h"

#include <cstring>

namespace x87oracle {

namespace {

// Control word: every exception masked, 64-bit precision, rounding control in bits 10-11 (the same
// encoding as the library's rounding modes).
unsigned short controlWord(int roundingMode)
{
    // The mode must be 0 to 3, since a larger one would set bits above the rounding field. Mode 1
    // gives 0x077F and mode 3 gives 0x0F7F.
    return (unsigned short)(0x037F | (roundingMode << 10));
}

// Each x87 sequence ends by loading this word, so the rounding or precision of one case does not
// leak into the compiler's own long double code. It is a named object because fldcw takes a memory
// operand.
const unsigned short defaultControlWord = 0x037F;

// The x87's ten-byte memory format, padded.
struct alignas(16) Extended {
    // The significand must come first: fldt and fstpt use bytes 0 to 7 for it and bytes 8 and 9
    // for the sign and exponent.
    bits64 significand;
    bits16 signExponent;
    // fstpt writes ten bytes and leaves these alone.
    unsigned char padding[6];
};

// Copies the fields as integers, so the x87 receives unnormals and signalling NaNs unchanged.
Extended toExtended(floatx80 a)
{
    Extended e = {};
    e.significand = a.low;
    e.signExponent = a.high;
    return e;
}

floatx80 fromExtended(const Extended& e)
{
    floatx80 a;
    a.low = e.significand;
    a.high = e.signExponent;
    return a;
}

// Naming all eight registers makes the compiler empty the x87 stack before the assembly, so the
// loads cannot overflow it. In return each sequence must pop everything it pushes. "memory" keeps
// the operand stores ahead of the assembly.
#define X87_CLOBBERS "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory"

// ST(0) = a, ST(1) = b, then one instruction on them.
#define X87_BINARY(name, instruction)                                                            \
    Result<floatx80> name(floatx80 a, floatx80 b, int roundingMode)                               \
    {                                                                                             \
        Extended ea = toExtended(a), eb = toExtended(b), er = {};                                 \
        unsigned short cw = controlWord(roundingMode), sw = 0;                                    \
        asm volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[b]\n\tfldt %[a]\n\t" instruction "\n\t"      \
                     "fnstsw %[sw]\n\tfstpt %[r]\n\tfstp %%st(0)\n\tfldcw %[dcw]"                  \
                     : [r] "=m"(er), [sw] "=m"(sw)                                                \
                     : [a] "m"(ea), [b] "m"(eb), [cw] "m"(cw), [dcw] "m"(defaultControlWord)      \
                     : X87_CLOBBERS);                                                             \
        return {fromExtended(er), sw & comparedX87Flags};                                            \
    }

// The same sequence with one operand, so the single fstpt empties the stack. The flags are cleared
// before the load and the status word is read right after the instruction, so it describes this
// case alone.
#define X87_UNARY(name, instruction)                                                             \
    Result<floatx80> name(floatx80 a, int roundingMode)                                           \
    {                                                                                             \
        Extended ea = toExtended(a), er = {};                                                     \
        unsigned short cw = controlWord(roundingMode), sw = 0;                                    \
        asm volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[a]\n\t" instruction "\n\t"                  \
                     "fnstsw %[sw]\n\tfstpt %[r]\n\tfldcw %[dcw]"                                 \
                     : [r] "=m"(er), [sw] "=m"(sw)                                                \
                     : [a] "m"(ea), [cw] "m"(cw), [dcw] "m"(defaultControlWord)                   \
                     : X87_CLOBBERS);                                                             \
        return {fromExtended(er), sw & comparedX87Flags};                                            \
    }

// Loads a, then stores it with one instruction to a memory operand of type T.
#define X87_STORE(name, T, instruction)                                                          \
    Result<T> name(floatx80 a, int roundingMode)                                                  \
    {                                                                                             \
        Extended ea = toExtended(a);                                                              \
        T r = 0;                                                                                  \
        unsigned short cw = controlWord(roundingMode), sw = 0;                                    \
        asm volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[a]\n\t" instruction " %[r]\n\t"             \
                     "fnstsw %[sw]\n\tfldcw %[dcw]"                                               \
                     : [r] "=m"(r), [sw] "=m"(sw)                                                 \
                     : [a] "m"(ea), [cw] "m"(cw), [dcw] "m"(defaultControlWord)                   \
                     : X87_CLOBBERS);                                                             \
        return {r, sw & comparedFlags};                                                           \
    }

// Loads a memory operand of type T with one instruction, then stores the 80-bit register.
#define X87_LOAD(name, T, instruction)                                                           \
    Result<floatx80> name(T a)                                                                    \
    {                                                                                             \
        Extended er = {};                                                                         \
        unsigned short cw = controlWord(0), sw = 0;                                               \
        asm volatile("fldcw %[cw]\n\tfnclex\n\t" instruction " %[a]\n\t"                          \
                     "fnstsw %[sw]\n\tfstpt %[r]\n\tfldcw %[dcw]"                                 \
                     : [r] "=m"(er), [sw] "=m"(sw)                                                \
                     : [a] "m"(a), [cw] "m"(cw), [dcw] "m"(defaultControlWord)                    \
                     : X87_CLOBBERS);                                                             \
        return {fromExtended(er), sw & comparedFlags};                                            \
    }

// Compares ST(0) = a with ST(1) = b; returns the status word.
#define X87_COMPARE(name, instruction)                                                           \
    unsigned short name(floatx80 a, floatx80 b)                                                   \
    {                                                                                             \
        Extended ea = toExtended(a), eb = toExtended(b);                                          \
        unsigned short cw = controlWord(0), sw = 0;                                               \
        asm volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[b]\n\tfldt %[a]\n\t" instruction "\n\t"      \
                     "fnstsw %[sw]\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfldcw %[dcw]"               \
                     : [sw] "=m"(sw)                                                              \
                     : [a] "m"(ea), [b] "m"(eb), [cw] "m"(cw), [dcw] "m"(defaultControlWord)      \
                     : X87_CLOBBERS);                                                             \
        return sw;                                                                                \
    }

// The two differ on NaNs: fucom raises invalid for a signalling NaN but not for a quiet one, while
// fcom raises it for both. eq uses the first, le and lt the second. Both set C0 for a < b, C3 for
// a == b, all of C0, C2 and C3 for unordered, and none for a > b.
X87_COMPARE(unorderedCompare, "fucom %%st(1)")
X87_COMPARE(orderedCompare, "fcom %%st(1)")

const unsigned short c0 = 0x0100, c2 = 0x0400, c3 = 0x4000;

// 0x1F80 masks every exception and has all flag bits clear, so loading the result also resets the
// flags. Rounding control is in bits 13 and 14, numbered as on the x87: mode 2 gives 0x5F80.
unsigned mxcsr(int roundingMode)
{
    return 0x1F80u | ((unsigned)roundingMode << 13);
}

// Restored after each SSE sequence; it brings back nearest rounding and drops the flags that the
// case raised.
const unsigned defaultMxcsr = 0x1F80u;

} // namespace

// The precision-control variants: the control word's bits 8-9 from pc.
#define X87_BINARY_AT_PRECISION(name, instruction)                                               \
    Result<floatx80> name(floatx80 a, floatx80 b, int roundingMode, int pc)                       \
    {                                                                                             \
        Extended ea = toExtended(a), eb = toExtended(b), er = {};                                 \
        unsigned short cw = (unsigned short)((controlWord(roundingMode) & ~0x300) | (pc << 8));   \
        unsigned short sw = 0;                                                                    \
        asm volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[b]\n\tfldt %[a]\n\t" instruction "\n\t"      \
                     "fnstsw %[sw]\n\tfstpt %[r]\n\tfstp %%st(0)\n\tfldcw %[dcw]"                  \
                     : [r] "=m"(er), [sw] "=m"(sw)                                                \
                     : [a] "m"(ea), [b] "m"(eb), [cw] "m"(cw), [dcw] "m"(defaultControlWord)      \
                     : X87_CLOBBERS);                                                             \
        return {fromExtended(er), sw & comparedX87Flags};                                            \
    }

// The pc field selects a significand of 24 bits (0), 53 bits (2) or 64 bits (3); 1 is reserved.
// The old field is cleared first because the default word has both bits set: mode 1 with pc 2
// gives 0x067F. Precision control shortens the significand but leaves the 15-bit exponent range as
// it is. In this operand order fsub and fdiv compute a - b and a / b.
X87_BINARY_AT_PRECISION(addAtPrecision, "fadd %%st(1), %%st")
X87_BINARY_AT_PRECISION(subAtPrecision, "fsub %%st(1), %%st")
X87_BINARY_AT_PRECISION(mulAtPrecision, "fmul %%st(1), %%st")
X87_BINARY_AT_PRECISION(divAtPrecision, "fdiv %%st(1), %%st")

Result<floatx80> sqrtAtPrecision(floatx80 a, int roundingMode, int pc)
{
    Extended ea = toExtended(a), er = {};
    // Builds the control word as the binary precision variants do; the rest follows X87_UNARY,
    // which has no pc parameter.
    unsigned short cw = (unsigned short)((controlWord(roundingMode) & ~0x300) | (pc << 8)), sw = 0;
    asm volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[a]\n\tfsqrt\n\t"
                 "fnstsw %[sw]\n\tfstpt %[r]\n\tfldcw %[dcw]"
                 : [r] "=m"(er), [sw] "=m"(sw)
                 : [a] "m"(ea), [cw] "m"(cw), [dcw] "m"(defaultControlWord)
                 : X87_CLOBBERS);
    return {fromExtended(er), sw & comparedX87Flags};
}

// These mask the status word with comparedX87Flags, as the precision variants do, while the
// stores, loads, comparisons and rem use comparedFlags. A change to one mask therefore reaches
// only its own group.
X87_BINARY(add, "fadd %%st(1), %%st")
X87_BINARY(sub, "fsub %%st(1), %%st")
X87_BINARY(mul, "fmul %%st(1), %%st")
X87_BINARY(div, "fdiv %%st(1), %%st")
X87_UNARY(sqrt, "fsqrt")
X87_UNARY(roundToInt, "frndint")

Result<floatx80> rem(floatx80 a, floatx80 b, int roundingMode)
{
    // Written out because the instruction has to be repeated, which X87_BINARY cannot express.
    Extended ea = toExtended(a), eb = toExtended(b), er = {};
    unsigned short cw = controlWord(roundingMode), sw = 0;
    // One fprem1 lowers the exponent difference by less than 64 and sets C2 (0x400) while the
    // reduction is unfinished, so it loops until C2 is clear. It replaces ST(0) and leaves b in
    // ST(1) for the next pass. The flags are cleared once, before the loop, so they gather over
    // all passes. The quotient is rounded to nearest: 5 rem 3 takes 2 and leaves -1.
    asm volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[b]\n\tfldt %[a]\n\t"
                 "1:\n\tfprem1\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\tjnz 1b\n\t"
                 "fnstsw %[sw]\n\tfstpt %[r]\n\tfstp %%st(0)\n\tfldcw %[dcw]"
                 : [r] "=m"(er), [sw] "=m"(sw)
                 : [a] "m"(ea), [b] "m"(eb), [cw] "m"(cw), [dcw] "m"(defaultControlWord)
                 : "ax", X87_CLOBBERS);
    return {fromExtended(er), sw & comparedFlags};
}

Result<bool> eq(floatx80 a, floatx80 b)
{
    unsigned short sw = unorderedCompare(a, b);
    // An unordered result sets C3 as well, so testing C3 alone would call a NaN equal to itself.
    // Requiring C2 clear rules that out.
    return {(sw & (c3 | c2)) == c3, sw & comparedFlags};
}

Result<bool> le(floatx80 a, floatx80 b)
{
    unsigned short sw = orderedCompare(a, b);
    // Either less (C0) or equal (C3) will do, but C2 must be clear because a NaN sets all three.
    return {!(sw & c2) && (sw & (c0 | c3)) != 0, sw & comparedFlags};
}

Result<bool> lt(floatx80 a, floatx80 b)
{
    unsigned short sw = orderedCompare(a, b);
    // C0 must stand alone: with C2 and C3 also set the operands are unordered.
    return {(sw & (c3 | c2 | c0)) == c0, sw & comparedFlags};
}

// The rounding happens in the store itself, so X87_STORE reads the status word after it. The same
// store pops the register. fistp and fstp follow the rounding control: 2.5 to int32 gives 2 to
// nearest and 3 upward. fisttp, an SSE3 instruction, truncates under any control. An integer store
// out of range writes the most negative value and raises invalid.
X87_STORE(toInt32, int32, "fistpl")
X87_STORE(toInt64, int64, "fistpll")
X87_STORE(toFloat32, float32, "fstps")
X87_STORE(toFloat64, float64, "fstpl")
X87_STORE(toInt32RoundToZeroInMode, int32, "fisttpl")
X87_STORE(toInt64RoundToZeroInMode, int64, "fisttpll")

Result<int32> toInt32RoundToZero(floatx80 a)
{
    // fisttp ignores the rounding control, so the mode passed here does not affect the value.
    return toInt32RoundToZeroInMode(a, 0);
}

Result<int64> toInt64RoundToZero(floatx80 a)
{
    // Mode 0 is again only a filler for the control word.
    return toInt64RoundToZeroInMode(a, 0);
}

// No mode is taken because each source fits the 80-bit format exactly; a 64-bit integer just fills
// the significand. The flags still count: loading a signalling NaN as single or double raises
// invalid and quiets it, and loading a denormal raises the denormal flag.
X87_LOAD(fromInt32, int32, "fildl")
X87_LOAD(fromInt64, int64, "fildll")
X87_LOAD(fromFloat32, float32, "flds")
X87_LOAD(fromFloat64, float64, "fldl")

Result<float32> sseFloat64ToFloat32(float64 a, int roundingMode)
{
    // The control value has its flag bits clear, so the ldmxcsr below starts the case with no
    // flags raised.
    unsigned control = mxcsr(roundingMode), status = 0;
    float32 r = 0;
    // The status is stored before the default is loaded, since that load overwrites the flags. The
    // moves between general and xmm registers raise none, so what is read comes from cvtsd2ss.
    asm volatile("ldmxcsr %[control]\n\tmovq %[a], %%xmm0\n\tcvtsd2ss %%xmm0, %%xmm1\n\t"
                 "movd %%xmm1, %[r]\n\tstmxcsr %[status]\n\tldmxcsr %[dflt]"
                 : [r] "=r"(r), [status] "=m"(status)
                 : [a] "r"(a), [control] "m"(control), [dflt] "m"(defaultMxcsr)
                 : "xmm0", "xmm1", "memory");
    // MXCSR keeps its exception flags in the same low six bits as the x87 status word, so one mask
    // serves both units.
    return {r, (int)(status & comparedFlags)};
}

Result<float64> sseFloat32ToFloat64(float32 a)
{
    // Widening a single is exact, so mode 0 stands for all modes; a signalling NaN or a denormal
    // can still raise a flag.
    unsigned control = mxcsr(0), status = 0;
    float64 r = 0;
    asm volatile("ldmxcsr %[control]\n\tmovd %[a], %%xmm0\n\tcvtss2sd %%xmm0, %%xmm1\n\t"
                 "movq %%xmm1, %[r]\n\tstmxcsr %[status]\n\tldmxcsr %[dflt]"
                 : [r] "=r"(r), [status] "=m"(status)
                 : [a] "r"(a), [control] "m"(control), [dflt] "m"(defaultMxcsr)
                 : "xmm0", "xmm1", "memory");
    return {r, (int)(status & comparedFlags)};
}

Result<int32> sseFloat64ToInt32(float64 a, int roundingMode)
{
    unsigned control = mxcsr(roundingMode), status = 0;
    int32 r = 0;
    // cvtsd2si rounds by the mode in MXCSR. A NaN or an out-of-range value gives 0x80000000 and
    // raises invalid.
    asm volatile("ldmxcsr %[control]\n\tmovq %[a], %%xmm0\n\tcvtsd2si %%xmm0, %[r]\n\t"
                 "stmxcsr %[status]\n\tldmxcsr %[dflt]"
                 : [r] "=r"(r), [status] "=m"(status)
                 : [a] "r"(a), [control] "m"(control), [dflt] "m"(defaultMxcsr)
                 : "xmm0", "memory");
    return {r, (int)(status & comparedFlags)};
}

Result<int64> sseFloat64ToInt64(float64 a, int roundingMode)
{
    unsigned control = mxcsr(roundingMode), status = 0;
    // The 64-bit type of r makes the assembler choose the 64-bit form of cvtsd2si, though the text
    // matches the int32 version. Changing the type would change the conversion. Out of range gives
    // 0x8000000000000000.
    int64 r = 0;
    asm volatile("ldmxcsr %[control]\n\tmovq %[a], %%xmm0\n\tcvtsd2si %%xmm0, %[r]\n\t"
                 "stmxcsr %[status]\n\tldmxcsr %[dflt]"
                 : [r] "=r"(r), [status] "=m"(status)
                 : [a] "r"(a), [control] "m"(control), [dflt] "m"(defaultMxcsr)
                 : "xmm0", "memory");
    return {r, (int)(status & comparedFlags)};
}

} // namespace x87oracle
