/* Whatever CPUID claims must run. "claims" lists each feature bit of leaf 1 that is set, with
 * the instructions this program runs for it, or why user mode has none; a claimed bit this
 * program does not know is reported. Without an argument it runs those instructions, for every
 * feature the translator claims, and prints their results, cold and hot. */
#define _GNU_SOURCE
#include <cpuid.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Running hash that the run functions share: they return nothing and fold each result in through
   mix. main sets it to the same start value before each round and reads it afterwards, so the
   order of the mix calls is part of the result. */
static uint32_t digest;

/* XOR, then a multiply that wraps modulo 2^32. The multiplier is odd, so the step is reversible:
   from the same digest, two different values can't lead to the same next digest. */
static void mix(uint32_t value) { digest = (digest ^ value) * 16777619u; }
static void mix64(uint64_t value)
{
    /* Low half first. Swapping the two calls would change every digest that includes a 64-bit
       value. */
    mix((uint32_t)value);
    mix((uint32_t)(value >> 32));
}

/* FPU: loads, arithmetic, compares through FNSTSW, stores. */
static void runX87(void)
{
    /* 1e10 doesn't fit the 32-bit integer store below, which makes that pass cover the
       out-of-range result of FISTP; 1.5 lies halfway between two integers and covers the rounding
       rule. */
    static const double values[] = {1.5, -2.25, 1e10, 3.0};
    for (int i = 0; i < 4; ++i) {
        /* Each value is paired with its successor, and the mask wraps the last one round: 3.0 is
           paired with 1.5. */
        double a = values[i], b = values[(i + 1) & 3], sum, product, quotient;
        uint16_t status;
        int32_t rounded;
        /* Every load is matched by a popping store or compare, so the x87 register stack is as
           deep afterwards as before. An unmatched load would fill its eight slots within a few
           passes. */
        __asm__ volatile("fldl %[a]\n\tfaddl %[b]\n\tfstpl %[sum]\n\t"
                         "fldl %[a]\n\tfmull %[b]\n\tfstpl %[product]\n\t"
                         "fldl %[a]\n\tfdivl %[b]\n\tfstpl %[quotient]\n\t"
                         "fldl %[a]\n\tfcompl %[b]\n\tfnstsw %[status]\n\t"
                         "fldl %[a]\n\tfistpl %[rounded]"
                         : [sum] "=m"(sum), [product] "=m"(product), [quotient] "=m"(quotient),
                           [status] "=m"(status), [rounded] "=m"(rounded)
                         : [a] "m"(a), [b] "m"(b));
        uint64_t bits;
        memcpy(&bits, &sum, 8);
        mix64(bits);
        memcpy(&bits, &product, 8);
        mix64(bits);
        memcpy(&bits, &quotient, 8);
        mix64(bits);
        /* Keeps only the condition bits C0, C2 and C3: 0 for 1.5 against -2.25, 0x0100 for -2.25
           against 1e10. The exception bits are sticky, so the invalid flag raised by storing 1e10
           would still be set in the next round and make its digest differ from the first. */
        mix(status & 0x4500);
        mix((uint32_t)rounded);
    }
}

/* TSC: RDTSC runs and counts upwards. */
static void runTsc(void)
{
    uint32_t lowA, highA, lowB, highB;
    __asm__ volatile("rdtsc" : "=a"(lowA), "=d"(highA));
    __asm__ volatile("rdtsc" : "=a"(lowB), "=d"(highB));
    /* The cast comes before the shift because shifting a 32-bit value by 32 is undefined. */
    uint64_t a = (uint64_t)highA << 32 | lowA, b = (uint64_t)highB << 32 | lowB;
    /* Only the outcome of the comparison is mixed in, since the counter values themselves differ
       from run to run. Two equal readings also count as upwards. */
    mix(b >= a);
}

/* CX8: CMPXCHG8B that matches and one that does not. */
static void runCx8(void)
{
    /* Lives outside the loop so that the second pass compares against what the first one stored. */
    uint64_t slot = 0x1122334455667788ull;
    for (int i = 0; i < 2; ++i) {
        /* Pass 0 expects exactly the slot's value: ZF is set and the slot becomes
           0x99887766AABBCCDD. Pass 1 expects 0: ZF is clear, the slot stays, and the instruction
           loads it into EDX:EAX, so low ends as 0xAABBCCDD and high as 0x99887766. */
        uint32_t low = i ? 0 : 0x55667788u, high = i ? 0 : 0x11223344u;
        uint8_t equal;
        __asm__ volatile("lock cmpxchg8b %[slot]\n\tsetz %[equal]"
                         : [slot] "+m"(slot), "+a"(low), "+d"(high), [equal] "=q"(equal)
                         : "b"(0xAABBCCDDu), "c"(0x99887766u)
                         : "cc");
        mix(equal);
        mix(low);
        mix(high);
        mix64(slot);
    }
}

/* CMOV: every condition, 16- and 32-bit, after a compare that sets each flag pattern. */
#define CMOV_CASE(cc)                                                                             \
    do {                                                                                       \
        uint32_t d32 = 0x11111111u, d16 = 0x22222222u;                                         \
        __asm__ volatile("cmpl %[b], %[a]\n\tcmov" #cc "l %[s], %[d32]\n\t"                    \
                         "cmpl %[b], %[a]\n\tcmov" #cc "w %w[s], %w[d16]"                      \
                         : [d32] "+r"(d32), [d16] "+r"(d16)                                    \
                         : [a] "r"(a), [b] "r"(b), [s] "r"(0x33334444u)                        \
                         : "cc");                                                              \
        mix(d32);                                                                              \
        mix(d16);                                                                              \
    } while (0)

static void runCmov(void)
{
    /* The flags after a - b, pair by pair: ZF and PF; CF, SF and PF; none; OF and PF; CF and SF.
       Together they make each condition below true at least once and false at least once. */
    static const uint32_t pairs[][2] = {{1, 1}, {1, 2}, {2, 1}, {0x80000000u, 1}, {0, 0x7FFFFFFFu}};
    for (unsigned i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) {
        uint32_t a = pairs[i][0], b = pairs[i][1];
        /* The macro picks up a and b from this scope. A true condition gives 0x33334444 and
           0x22224444, as the 16-bit form keeps the upper half; a false one leaves 0x11111111 and
           0x22222222. Each condition stands next to its negation, so one of the two moves. */
        CMOV_CASE(o); CMOV_CASE(no); CMOV_CASE(b); CMOV_CASE(ae); CMOV_CASE(e); CMOV_CASE(ne);
        CMOV_CASE(be); CMOV_CASE(a); CMOV_CASE(s); CMOV_CASE(ns); CMOV_CASE(p); CMOV_CASE(np);
        CMOV_CASE(l); CMOV_CASE(ge); CMOV_CASE(le); CMOV_CASE(g);
    }
}

/* FPU with CMOV: FCMOVcc, FCOMI, FCOMIP, FUCOMI and FUCOMIP. */
#define FCMOV_CASE(cc)                                                                            \
    do {                                                                                       \
        double r;                                                                              \
        __asm__ volatile("fldl %[y]\n\tfldl %[x]\n\tfcomi %%st(1), %%st\n\tfldl %[z]\n\t"       \
                         "fxch %%st(1)\n\tfcmov" #cc " %%st(1), %%st\n\tfstpl %[r]\n\t"        \
                         "fstp %%st(0)\n\tfstp %%st(0)"                                        \
                         : [r] "=m"(r)                                                          \
                         : [x] "m"(x), [y] "m"(y), [z] "m"(z)                                   \
                         : "cc");                                                               \
        uint64_t bits;                                                                         \
        memcpy(&bits, &r, 8);                                                                  \
        mix64(bits);                                                                           \
    } while (0)

static void runFpuCmov(void)
{
    /* Less, greater and equal. No pair is unordered, so FCMOVU keeps x and FCMOVNU moves z in all
       three. */
    static const double pairs[][2] = {{1.0, 2.0}, {2.0, 1.0}, {3.0, 3.0}};
    const double z = 42.0;
    for (unsigned i = 0; i < 3; ++i) {
        double x = pairs[i][0], y = pairs[i][1];
        /* Each case yields z when its condition holds and x otherwise. For 1.0 against 2.0 only CF
           is set, so b, ne, be and nu give 42.0 and the other four give 1.0. The load and exchange
           between compare and move leave EFLAGS alone. */
        FCMOV_CASE(b); FCMOV_CASE(nb); FCMOV_CASE(e); FCMOV_CASE(ne);
        FCMOV_CASE(be); FCMOV_CASE(nbe); FCMOV_CASE(u); FCMOV_CASE(nu);
        uint32_t flags[4];
        /* The first two compares keep both operands on the stack. FUCOMIP pops x, so x is loaded
           again for FCOMIP, and the last FSTP drops y to leave the stack balanced. */
        __asm__ volatile("fldl %[y]\n\tfldl %[x]\n\tfcomi %%st(1), %%st\n\tpushfl\n\tpopl %[f0]\n\t"
                         "fucomi %%st(1), %%st\n\tpushfl\n\tpopl %[f1]\n\t"
                         "fucomip %%st(1), %%st\n\tpushfl\n\tpopl %[f2]\n\t"
                         "fldl %[x]\n\tfcomip %%st(1), %%st\n\tpushfl\n\tpopl %[f3]\n\t"
                         "fstp %%st(0)"
                         : [f0] "=r"(flags[0]), [f1] "=r"(flags[1]), [f2] "=r"(flags[2]),
                           [f3] "=r"(flags[3])
                         : [x] "m"(x), [y] "m"(y)
                         : "cc");
        /* CF, PF and ZF carry the result of these compares: 0x01 for less, 0 for greater, 0x40 for
           equal. The other EFLAGS bits are masked out because they don't describe it. */
        for (int k = 0; k < 4; ++k)
            mix(flags[k] & 0x45);
    }
}

/* MMX: every instruction, register forms, and the moves and a few operations from memory. */
#define MMX2(op)                                                                                  \
    do {                                                                                       \
        uint64_t r;                                                                            \
        __asm__ volatile("movq %[a], %%mm0\n\tmovq %[b], %%mm1\n\t" #op " %%mm1, %%mm0\n\t"    \
                         "movq %%mm0, %[r]"                                                     \
                         : [r] "=m"(r)                                                          \
                         : [a] "m"(a), [b] "m"(b)                                               \
                         : "mm0", "mm1");                                                       \
        mix64(r);                                                                              \
    } while (0)
/* The second operand is read straight from memory by the instruction under test, not loaded into a
   register first. Like its neighbours, the macro expects a and b in the calling scope. */
#define MMXM(op)                                                                                  \
    do {                                                                                       \
        uint64_t r;                                                                            \
        __asm__ volatile("movq %[a], %%mm2\n\t" #op " %[b], %%mm2\n\tmovq %%mm2, %[r]"          \
                         : [r] "=m"(r)                                                          \
                         : [a] "m"(a), [b] "m"(b)                                               \
                         : "mm2");                                                              \
        mix64(r);                                                                              \
    } while (0)
/* The count is pasted into the instruction text as an immediate, so n has to be a literal number;
   a variable's name would end up in the assembly instead of its value. */
#define MMXI(op, n)                                                                               \
    do {                                                                                       \
        uint64_t r;                                                                            \
        __asm__ volatile("movq %[a], %%mm3\n\t" #op " $" #n ", %%mm3\n\tmovq %%mm3, %[r]"       \
                         : [r] "=m"(r)                                                          \
                         : [a] "m"(a)                                                           \
                         : "mm3");                                                              \
        mix64(r);                                                                              \
    } while (0)

static void runMmx(void)
{
    /* Many elements sit at signed or unsigned limits, so that wrapping and saturating forms
       differ: in the first pass the lowest bytes 0x80 and 0xEF give 0x6F with paddb but 0x80 with
       paddsb. The last value, 3, is the only one usable as a shift count; the others exceed every
       element width and give zeros or sign fill. */
    static const uint64_t values[] = {0x8000FFFF7F01FF80ull, 0x0123456789ABCDEFull,
                                      0xFFFF00007FFF8000ull, 0x0000000000000003ull};
    for (int i = 0; i < 4; ++i) {
        uint64_t a = values[i], b = values[(i + 1) & 3];
        MMX2(paddb); MMX2(paddw); MMX2(paddd); MMX2(paddsb); MMX2(paddsw); MMX2(paddusb);
        MMX2(paddusw); MMX2(psubb); MMX2(psubw); MMX2(psubd); MMX2(psubsb); MMX2(psubsw);
        MMX2(psubusb); MMX2(psubusw); MMX2(pmulhw); MMX2(pmullw); MMX2(pmaddwd);
        MMX2(pcmpeqb); MMX2(pcmpeqw); MMX2(pcmpeqd); MMX2(pcmpgtb); MMX2(pcmpgtw); MMX2(pcmpgtd);
        MMX2(packsswb); MMX2(packssdw); MMX2(packuswb); MMX2(punpckhbw); MMX2(punpckhwd);
        MMX2(punpckhdq); MMX2(punpcklbw); MMX2(punpcklwd); MMX2(punpckldq); MMX2(pand);
        MMX2(pandn); MMX2(por); MMX2(pxor); MMX2(psllw); MMX2(pslld); MMX2(psllq); MMX2(psrlw);
        MMX2(psrld); MMX2(psrlq); MMX2(psraw); MMX2(psrad);
        MMXM(paddw); MMXM(pmaddwd); MMXM(punpcklbw); MMXM(pxor); MMXM(psrlq);
        MMXI(psllw, 3); MMXI(pslld, 7); MMXI(psllq, 33); MMXI(psrlw, 15); MMXI(psrld, 1);
        MMXI(psrlq, 63); MMXI(psraw, 4); MMXI(psrad, 31);
        uint32_t low, viaRegister;
        /* Both outputs should equal the low half of a, 0x7F01FF80 in the first pass: one goes in
           and out through general registers, the other from a full 64-bit load to memory. */
        __asm__ volatile("movd %[in], %%mm4\n\tmovd %%mm4, %[out]\n\tmovq %[a], %%mm5\n\t"
                         "movd %%mm5, %[low]"
                         : [out] "=r"(viaRegister), [low] "=m"(low)
                         : [in] "r"((uint32_t)a), [a] "m"(a)
                         : "mm4", "mm5");
        mix(viaRegister);
        mix(low);
        /* MMX instructions mark all x87 registers as in use. Without this, x87 loads that follow
           would overflow the register stack and produce NaNs. */
        __asm__ volatile("emms");
    }
}

/* Leaf-1 EDX bits: the exerciser of each, or NULL where user mode has no instruction of it
 * (system features, and RDMSR/WRMSR, which fault outside the kernel). */
static const struct {
    /* Bit number in EDX, not the table index: the table has gaps, so entries are found by search. */
    int bit;
    const char* name;
    /* listClaims only tests this for NULL to choose its wording. main calls through its own table,
       so a new exerciser has to be entered in both to be run as well as listed. */
    void (*run)(void);
} edxFeatures[] = {
    {0, "fpu", runX87},     {1, "vme", NULL},      {2, "de", NULL},     {3, "pse", NULL},
    {4, "tsc", runTsc},     {5, "msr", NULL},      {6, "pae", NULL},    {7, "mce", NULL},
    {8, "cx8", runCx8},     {9, "apic", NULL},     {12, "mtrr", NULL},  {13, "pge", NULL},
    {14, "mca", NULL},      {15, "cmov", runCmov}, {16, "pat", NULL},   {17, "pse36", NULL},
    {23, "mmx", runMmx},
};

/* Gives the index in edxFeatures, not the bit: bit 12 gives 10 and bit 23 gives 16. */
static int knownEdxBit(int bit)
{
    for (unsigned i = 0; i < sizeof edxFeatures / sizeof edxFeatures[0]; ++i)
        if (edxFeatures[i].bit == bit)
            return (int)i;
    /* No valid index is negative, so the caller must check the sign before it uses the result. */
    return -1;
}

static void listClaims(void)
{
    unsigned eax, ebx, ecx, edx;
    __cpuid(0, eax, ebx, ecx, edx);
    /* Printed before the next query, which overwrites all four variables. */
    printf("highest leaf %u\n", eax);
    __cpuid(1, eax, ebx, ecx, edx);
    for (int bit = 0; bit < 32; ++bit) {
        /* The constant is unsigned so that the shift is also defined for bit 31. */
        if (!(edx & (1u << bit)))
            continue;
        int k = knownEdxBit(bit);
        if (k < 0)
            printf("edx bit %d claimed: UNEXERCISED\n", bit);
        else
            printf("edx bit %d claimed: %s, %s\n", bit, edxFeatures[k].name,
                   edxFeatures[k].run ? "exercised" : "no user-mode instruction");
    }
    /* There is no table for ECX, so any bit set there is reported as unexercised. */
    for (int bit = 0; bit < 32; ++bit)
        if (ecx & (1u << bit))
            printf("ecx bit %d claimed: UNEXERCISED\n", bit);
    __cpuid(0x80000000u, eax, ebx, ecx, edx);
    /* The base extended leaf returns the highest extended leaf in EAX. Asking for a leaf beyond
       that limit would return values that don't describe it. */
    if (eax >= 0x80000001u) {
        __cpuid(0x80000001u, eax, ebx, ecx, edx);
        printf("extended leaf 0x80000001: ecx %08x edx %08x: UNEXERCISED\n", ecx, edx);
    }
}

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "claims") == 0) {
        listClaims();
        return 0;
    }
    /* FCMOV and FCOMI depend on two features together, so they have an entry here but no single
       bit in edxFeatures. */
    static const struct {
        const char* name;
        void (*run)(void);
    } runs[] = {{"fpu", runX87}, {"tsc", runTsc},           {"cx8", runCx8},
                {"cmov", runCmov}, {"fpu+cmov", runFpuCmov}, {"mmx", runMmx}};
    for (unsigned i = 0; i < sizeof runs / sizeof runs[0]; ++i) {
        uint32_t first = 0;
        int alike = 0;
        /* Round 0 supplies the reference digest; the repeats run the same code once it is hot. */
        for (int round = 0; round < 60; ++round) {
            /* Without this reset a round would continue from the previous digest and could not be
               compared with the first. */
            digest = 2166136261u;
            runs[i].run();
            if (round == 0)
                first = digest;
            /* Round 0 matches itself, so full agreement is 60, not 59. */
            alike += digest == first;
        }
        printf("%s: digest %08x, %d of 60 rounds alike\n", runs[i].name, first, alike);
    }
    /* The status is 0 even when rounds disagree; a mismatch shows only in the printed count. */
    return 0;
}
