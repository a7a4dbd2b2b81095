/* Every lockable read-modify-write form (and XCHG, locked without a prefix) at 8, 16 and 32 bits,
 * CMPXCHG8B at 64, on operands aligned, misaligned inside a doubleword, across a doubleword,
 * across a cache line and across a page, each hammered by four threads at once; then the x86-TSO
 * litmus shapes: store buffering with a fence or locked operation between store and load must
 * never let both loads miss, and message passing must never show the flag without its data.
 * Every line is an invariant (exact totals, conserved tokens, owned bits, locks that exclude),
 * so its output is the same on every correct machine.
 * Arguments: ROUNDS (per thread and case, 40) LITMUS_ROUNDS (300): the defaults are short runs. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

/* The barrier, the per-thread arrays and the expected totals are all sized from this. */
enum { kThreads = 4 };

/* Has to stay even and at least 2, which main enforces. With the default, every operand sees 40 *
   4 = 160 runs of the form under test. */
static int rounds = 40;
static int litmusRounds = 300;

/* ---- locked forms, one asm per form and size ---- */

#define UNARY(name, insn)                                                                          \
    static void name##8(volatile void* p) { __asm__ volatile(insn "b %0" : "+m"(*(volatile uint8_t*)p) : : "cc"); } \
    static void name##16(volatile void* p) { __asm__ volatile(insn "w %0" : "+m"(*(volatile uint16_t*)p) : : "cc"); } \
    static void name##32(volatile void* p) { __asm__ volatile(insn "l %0" : "+m"(*(volatile uint32_t*)p) : : "cc"); }

/* Immediate source; ADC and SBB with the carry set first, so the carry in takes part. */
#define BINARY(name, prefix, insn)                                                                 \
    static void name##8(volatile void* p, uint32_t v) { __asm__ volatile(prefix insn "b %1,%0" : "+m"(*(volatile uint8_t*)p) : "q"((uint8_t)v) : "cc"); } \
    static void name##16(volatile void* p, uint32_t v) { __asm__ volatile(prefix insn "w %1,%0" : "+m"(*(volatile uint16_t*)p) : "r"((uint16_t)v) : "cc"); } \
    static void name##32(volatile void* p, uint32_t v) { __asm__ volatile(prefix insn "l %1,%0" : "+m"(*(volatile uint32_t*)p) : "r"(v) : "cc"); }

/* Each line makes three functions with the suffixes 8, 16 and 32, the names BY_SIZE pastes
   together. */
UNARY(lockInc, "lock inc")
UNARY(lockDec, "lock dec")
UNARY(lockNeg, "lock neg")
UNARY(lockNot, "lock not")
BINARY(lockAdd, "", "lock add")
BINARY(lockSub, "", "lock sub")
BINARY(lockAnd, "", "lock and")
BINARY(lockOr, "", "lock or")
BINARY(lockXor, "", "lock xor")
BINARY(lockAdc, "stc\n\t", "lock adc")
BINARY(lockSbb, "stc\n\t", "lock sbb")

static uint32_t xchg8(volatile void* p, uint32_t v)
{
    /* The register goes in with the new value and comes out with the old one. The "q" constraint
       picks a register that has a byte part in 32-bit code. */
    uint8_t r = (uint8_t)v;
    __asm__ volatile("xchgb %0,%1" : "+q"(r), "+m"(*(volatile uint8_t*)p) : : "memory");
    return r;
}
static uint32_t xchg16(volatile void* p, uint32_t v)
{
    uint16_t r = (uint16_t)v;
    __asm__ volatile("xchgw %0,%1" : "+r"(r), "+m"(*(volatile uint16_t*)p) : : "memory");
    return r;
}
static uint32_t xchg32(volatile void* p, uint32_t v)
{
    __asm__ volatile("xchgl %0,%1" : "+r"(v), "+m"(*(volatile uint32_t*)p) : : "memory");
    return v;
}

/* Returns the value before the addition; the sum in memory wraps at the operand's width. */
static uint32_t xadd8(volatile void* p, uint32_t v)
{
    uint8_t r = (uint8_t)v;
    __asm__ volatile("lock xaddb %0,%1" : "+q"(r), "+m"(*(volatile uint8_t*)p) : : "cc", "memory");
    return r;
}
static uint32_t xadd16(volatile void* p, uint32_t v)
{
    uint16_t r = (uint16_t)v;
    __asm__ volatile("lock xaddw %0,%1" : "+r"(r), "+m"(*(volatile uint16_t*)p) : : "cc", "memory");
    return r;
}
static uint32_t xadd32(volatile void* p, uint32_t v)
{
    __asm__ volatile("lock xaddl %0,%1" : "+r"(v), "+m"(*(volatile uint32_t*)p) : : "cc", "memory");
    return v;
}

/* CMPXCHG: the value found goes to *found, ZF is the answer. */
static int cmpxchg8(volatile void* p, uint32_t expected, uint32_t v, uint32_t* found)
{
    /* On a mismatch the instruction loads the value in memory into the accumulator; on a match the
       accumulator keeps the expected value. Hence *found equals expected exactly when the answer
       is 1, which the callers cross-check. */
    uint8_t a = (uint8_t)expected, z;
    __asm__ volatile("lock cmpxchgb %3,%1\n\tsetz %2" : "+a"(a), "+m"(*(volatile uint8_t*)p), "=q"(z) : "q"((uint8_t)v) : "cc", "memory");
    *found = a;
    return z;
}
static int cmpxchg16(volatile void* p, uint32_t expected, uint32_t v, uint32_t* found)
{
    uint16_t a = (uint16_t)expected;
    uint8_t z;
    __asm__ volatile("lock cmpxchgw %3,%1\n\tsetz %2" : "+a"(a), "+m"(*(volatile uint16_t*)p), "=q"(z) : "r"((uint16_t)v) : "cc", "memory");
    *found = a;
    return z;
}
static int cmpxchg32(volatile void* p, uint32_t expected, uint32_t v, uint32_t* found)
{
    uint32_t a = expected;
    uint8_t z;
    __asm__ volatile("lock cmpxchgl %3,%1\n\tsetz %2" : "+a"(a), "+m"(*(volatile uint32_t*)p), "=q"(z) : "r"(v) : "cc", "memory");
    *found = a;
    return z;
}

/* The expected value travels in EDX:EAX and the new one in ECX:EBX. A mismatch loads the current
   64 bits into EDX:EAX, from which *found is put together. */
static int cmpxchg64(volatile void* p, uint64_t expected, uint64_t v, uint64_t* found)
{
    uint32_t low = (uint32_t)expected, high = (uint32_t)(expected >> 32);
    uint8_t z;
    __asm__ volatile("lock cmpxchg8b %1\n\tsetz %0"
                     : "=q"(z), "+m"(*(volatile uint64_t*)p), "+a"(low), "+d"(high)
                     : "b"((uint32_t)v), "c"((uint32_t)(v >> 32))
                     : "cc", "memory");
    *found = (uint64_t)high << 32 | low;
    return z;
}

/* Bit tests with an immediate bit, and with a register bit that reaches past the operand
 * (the operand then lies a word further on). CF is the bit's old value. */
#define BITOP(name, insn)                                                                          \
    static int name##16(volatile void* p, uint32_t bit) { uint8_t c; __asm__ volatile("lock " insn "w %2,%1\n\tsetc %0" : "=q"(c), "+m"(*(volatile uint16_t*)p) : "r"((uint16_t)bit) : "cc", "memory"); return c; } \
    static int name##32(volatile void* p, uint32_t bit) { uint8_t c; __asm__ volatile("lock " insn "l %2,%1\n\tsetc %0" : "=q"(c), "+m"(*(volatile uint32_t*)p) : "r"(bit) : "cc", "memory"); return c; }
/* The bit number is part of the instruction, so the second parameter is ignored. Bit 11 lies in
   byte 1 of a word and bit 19 in byte 2 of a dword, in each case the first byte of the upper half,
   where the split placements cut the operand. */
#define BITIMM(name, insn, bit16, bit32)                                                           \
    static int name##16(volatile void* p, uint32_t unused) { uint8_t c; (void)unused; __asm__ volatile("lock " insn "w $" #bit16 ",%1\n\tsetc %0" : "=q"(c), "+m"(*(volatile uint16_t*)p) : : "cc", "memory"); return c; } \
    static int name##32(volatile void* p, uint32_t unused) { uint8_t c; (void)unused; __asm__ volatile("lock " insn "l $" #bit32 ",%1\n\tsetc %0" : "=q"(c), "+m"(*(volatile uint32_t*)p) : : "cc", "memory"); return c; }
/* Only word and dword versions exist, since the bit instructions have no byte form. The memory
   clobber matters: a register bit number can reach memory outside the named operand. */
BITOP(lockBts, "bts")
BITOP(lockBtr, "btr")
BITOP(lockBtc, "btc")
/* The bit lies in a byte beyond the boundary the split placements straddle. */
BITIMM(lockBtsImm, "bts", 11, 19)
BITIMM(lockBtrImm, "btr", 11, 19)

/* ---- the cases ---- */

enum Form {
    /* The values index formNames, so both lists keep the same order. A negative form is no case at
       all but tells the workers to stop. */
    kAdd, kSub, kInc, kDec, kAdc, kSbb, kNeg, kNot, kAndOr, kXor, kXchg, kXadd, kCasCount, kCasLock,
    kXchgLock, kBtsLock, kBtsFarLock, kBtc, kCas8b, kForms
};
static const char* const formNames[kForms] = {
    "add", "sub", "inc", "dec", "adc", "sbb", "neg", "not", "and/or", "xor", "xchg", "xadd",
    "cmpxchg count", "cmpxchg lock", "xchg lock", "bts lock", "bts far lock", "btc", "cmpxchg8b",
};

enum { kPlacements = 5 };
/* Same order as the switch in operandAt. */
static const char* const placementNames[kPlacements] = {
    "aligned", "misaligned", "across a doubleword", "across a line", "across a page",
};

static uint8_t* area; /* three pages; the operands lie around the second page's start */

/* Gives the operand's address for a placement. All of them stay within 512 bytes of the second
   page's start, inside the region sweepForms refills for every case. */
static volatile uint8_t* operandAt(int placement, int bytes)
{
    uint8_t* page = area + 4096;
    switch (placement) {
    case 0: return page - 512;
    case 1: return page - 512 + 1;
    /* Half the operand lies on each side of an 8-byte boundary: a dword starts at offset 8 - 2 = 6
       and covers 6 to 9. A byte cannot straddle, so it goes to offset 9. */
    case 2: return page - 512 + 8 - bytes / 2 + (bytes == 1);
    /* page - 128 is a multiple of 64, so a dword covers the two bytes before that line boundary
       and the two after it. A single byte is the last one before it. */
    case 3: return page - 128 - bytes / 2 - (bytes == 1);
    /* The same split at the page boundary: a word takes the last byte of the first page and the
       first byte of the second. */
    default: return page - bytes / 2 - (bytes == 1);
    }
}

struct Case {
    int form, bytes, placement;
};

/* Written by the main thread only while the workers wait at the barrier, which also makes the new
   case visible to them. */
static struct Case current;
/* Passed twice per case by the workers and the main thread together: once to start and once when
   all are done. */
static pthread_barrier_t barrier;
/* Incremented by a separate load and store, so two threads inside the lock at once can lose an
   update and leave the count short. */
static volatile uint32_t plainCounter; /* guarded by the locks under test */
/* Each worker writes only its own slot; the main thread clears and sums them while the workers are
   parked. */
static uint32_t errors[kThreads];
static uint32_t heldToken[kThreads];
static uint64_t oldSum[kThreads];

/* Four bytes are handled apart because shifting a 32-bit value by 32 is undefined. Two bytes give
   (1 << 16) - 1 = 0xFFFF. */
static uint32_t maskOf(int bytes) { return bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }

/* A plain, unlocked read at whatever alignment the placement gives, zero-extended so it compares
   directly with masked values. */
static uint32_t load(volatile void* p, int bytes)
{
    switch (bytes) {
    case 1: return *(volatile uint8_t*)p;
    case 2: return *(volatile uint16_t*)p;
    default: return *(volatile uint32_t*)p;
    }
}

static void store(volatile void* p, int bytes, uint32_t v)
{
    switch (bytes) {
    case 1: *(volatile uint8_t*)p = (uint8_t)v; break;
    case 2: *(volatile uint16_t*)p = (uint16_t)v; break;
    default: *(volatile uint32_t*)p = v; break;
    }
}

/* All three branches are compiled, so a form used here needs its 8, 16 and 32 versions. The bit
   forms lack the 8-bit one and are selected by hand in runOne. */
#define BY_SIZE(fn, bytes, ...) ((bytes) == 1 ? fn##8(__VA_ARGS__) : (bytes) == 2 ? fn##16(__VA_ARGS__) : fn##32(__VA_ARGS__))

/* A thread's own bit of the operand: the four threads' bits lie in different bytes where the
 * operand has them, so a torn or lost write of a neighbour's byte shows. */
static uint32_t ownBit(int thread, int bytes) { return 1u << ((thread * 9) % (8 * bytes)); }

static const uint32_t kStart = 0x5A3C96E1u;
/* Multiplying a small number by this repeats it in every byte: token 3 is 0x03030303, cut to the
   operand's width. */
static const uint32_t kTokenStep = 0x01010101u;

/* Picks a start value that suits the form's check; the remaining forms take the low bytes of
   kStart. */
static uint32_t startValue(const struct Case* c)
{
    uint32_t m = maskOf(c->bytes);
    switch (c->form) {
    case kAndOr:
    case kXor: {
        /* The threads' own bits start clear, since each thread expects to be the one that sets its
           bit. For a byte the owned bits are 0x0F, so 0xE1 becomes 0xE0. */
        uint32_t owned = 0;
        for (int t = 0; t < kThreads; ++t)
            owned |= ownBit(t, c->bytes);
        return kStart & m & ~owned;
    }
    case kXchg:
    case kCasLock:
    case kXchgLock:
    case kBtsLock:
    case kBtsFarLock:
        /* Zero means a free lock, and for the exchange form it is the fifth token, the one that
           starts out in memory. */
        return 0;
    case kBtc:
        /* Own bits start clear here too, because the first complement has to report an old value
           of 0. */
        return kStart & m & ~(ownBit(0, c->bytes) | ownBit(1, c->bytes) | ownBit(2, c->bytes) | ownBit(3, c->bytes));
    default:
        return kStart & m;
    }
}

/* The lock holds 0 when free and the owner's number plus one when taken. A failed attempt
   therefore has to find something other than 0. */
static void spinLock(volatile void* p, int bytes, int thread)
{
    uint32_t found;
    while (!BY_SIZE(cmpxchg, bytes, p, 0, (uint32_t)thread + 1, &found))
        if (found == 0)
            ++errors[thread]; /* ZF clear, yet the value found was the one expected */
}

/* One round of a form by one thread. Whatever can be judged on the spot goes to the thread's error
   count; the final value, tokens and sums are left to checkCase. */
static void runOne(const struct Case* c, int thread)
{
    volatile uint8_t* p = operandAt(c->placement, c->bytes);
    int b = c->bytes;
    /* Bit numbers are thread * 9 modulo the width: 0, 9, 18, 27 in a dword, 0, 9, 2, 11 in a word
       and 0 to 3 in a byte. No two threads share one. */
    uint32_t m = maskOf(b), mine = ownBit(thread, b);
    uint32_t found;
    switch (c->form) {
    case kAdd: BY_SIZE(lockAdd, b, p, 3); break;
    case kSub: BY_SIZE(lockSub, b, p, 3); break;
    case kInc: BY_SIZE(lockInc, b, p); break;
    case kDec: BY_SIZE(lockDec, b, p); break;
    /* The carry is set beforehand, so adding 2 really adds 3 and the total is the same as for
       kAdd. */
    case kAdc: BY_SIZE(lockAdc, b, p, 2); break;
    case kSbb: BY_SIZE(lockSbb, b, p, 2); break;
    /* The two negations need not be adjacent: other threads' may fall between them, but the total
       is even, so the start value returns. */
    case kNeg: BY_SIZE(lockNeg, b, p); BY_SIZE(lockNeg, b, p); break;
    case kNot: BY_SIZE(lockNot, b, p); BY_SIZE(lockNot, b, p); break;
    case kAndOr:
        /* Only the thread's own bit is tested, as the others change theirs at the same time.
           Nobody else touches this one, so it has to be set after the OR and clear after the AND. */
        BY_SIZE(lockOr, b, p, mine);
        if ((load(p, b) & mine) == 0)
            ++errors[thread];
        BY_SIZE(lockAnd, b, p, ~mine & m);
        if ((load(p, b) & mine) != 0)
            ++errors[thread];
        break;
    case kXor:
        BY_SIZE(lockXor, b, p, mine);
        if ((load(p, b) & mine) == 0)
            ++errors[thread];
        BY_SIZE(lockXor, b, p, mine);
        if ((load(p, b) & mine) != 0)
            ++errors[thread];
        break;
    case kXchg: {
        uint32_t got = BY_SIZE(xchg, b, p, heldToken[thread]);
        /* The low byte is repeated across the width and compared with the whole: 0x02020101 would
           have to be 0x01010101, so a mix of two tokens is caught. A byte operand passes
           trivially. */
        if (got != ((got & 0xFF) * kTokenStep & m))
            ++errors[thread]; /* bytes of two tokens */
        heldToken[thread] = got;
        break;
    }
    case kXadd:
        /* The old values are summed here and compared in checkCase with the sum of an unbroken run
           of counts. */
        oldSum[thread] += BY_SIZE(xadd, b, p, 1);
        break;
    case kCasCount: {
        /* A stale first value does no harm: the exchange fails and delivers the current one for
           the next try. */
        uint32_t seen = load(p, b);
        for (;;) {
            /* The new value is masked so that a wrap gives what memory will hold: 0xFF + 1 is 0
               for a byte. */
            int z = BY_SIZE(cmpxchg, b, p, seen, (seen + 1) & m, &found);
            /* ZF and the value returned have to tell the same story: success exactly when the
               value found was the one expected. */
            if (z != (found == seen))
                ++errors[thread];
            if (z)
                break;
            seen = found;
        }
        break;
    }
    case kCasLock:
        spinLock(p, b, thread);
        plainCounter = plainCounter + 1;
        store(p, b, 0); /* a plain store releases: x86 keeps it after the counter's */
        break;
    case kXchgLock:
        /* All ones means taken. Swapping them into a lock already taken changes nothing, so
           waiting threads can repeat it until they get 0 back. */
        while (BY_SIZE(xchg, b, p, m) != 0)
            ;
        plainCounter = plainCounter + 1;
        BY_SIZE(xchg, b, p, 0);
        break;
    case kBtsLock:
        /* The old bit is the answer: 0 means this thread set it and holds the lock. */
        while ((b == 2 ? lockBtsImm16(p, 0) : lockBtsImm32(p, 0)) != 0)
            ;
        plainCounter = plainCounter + 1;
        /* Only the holder clears the bit, so it has to be found set. */
        if ((b == 2 ? lockBtrImm16(p, 0) : lockBtrImm32(p, 0)) != 1)
            ++errors[thread];
        break;
    case kBtsFarLock: {
        /* The bit number reaches one operand further than the base the instruction names. */
        volatile uint8_t* base = p - b;
        /* For words the bit is 16 + 11 = 27, for dwords 32 + 11 = 43; both are bit 11 of the
           operand at p, one operand above base. */
        uint32_t bit = 8 * b + 11;
        while ((b == 2 ? lockBts16(base, bit) : lockBts32(base, bit)) != 0)
            ;
        plainCounter = plainCounter + 1;
        if ((b == 2 ? lockBtr16(base, bit) : lockBtr32(base, bit)) != 1)
            ++errors[thread];
        break;
    }
    case kBtc: {
        /* The bit's number rather than its mask. Two complements by the same thread report 0, then
           1, and leave the bit as it was. */
        uint32_t bit = (uint32_t)((thread * 9) % (8 * b));
        if ((b == 2 ? lockBtc16(p, bit) : lockBtc32(p, bit)) != 0)
            ++errors[thread];
        if ((b == 2 ? lockBtc16(p, bit) : lockBtc32(p, bit)) != 1)
            ++errors[thread];
        break;
    }
    case kCas8b: {
        uint64_t seen = *(volatile uint64_t*)p, found64; /* may be torn: the exchange tells */
        for (;;) {
            /* The sum is 64 bits wide, so the carry out of the low half has to reach the high half
               in the same exchange. */
            int z = cmpxchg64(p, seen, seen + 1, &found64);
            if (z != (found64 == seen))
                ++errors[thread];
            if (z)
                break;
            seen = found64;
        }
        break;
    }
    }
}

/* Serves every case of the sweep: wait for a case, run it `rounds` times, wait again. The argument
   is the thread's index, not a pointer to anything. */
static void* worker(void* arg)
{
    int thread = (int)(intptr_t)arg;
    for (;;) {
        pthread_barrier_wait(&barrier); /* the case is set */
        /* The stop signal ends the thread without a second wait, matching the single wait
           sweepForms makes for it. */
        if (current.form < 0)
            return 0;
        struct Case c = current;
        /* Threads start with tokens 1 to 4 while memory holds 0, so five distinct tokens
           circulate. */
        if (c.form == kXchg)
            heldToken[thread] = ((uint32_t)thread + 1) * kTokenStep & maskOf(c.bytes);
        for (int i = 0; i < rounds; ++i)
            runOne(&c, thread);
        pthread_barrier_wait(&barrier); /* the case is done */
    }
}

/* What the operand must hold after every thread ran `rounds` times. */
static uint32_t expectedValue(const struct Case* c, uint32_t start)
{
    /* Unsigned arithmetic wraps and the mask cuts it to the width. A byte add with the defaults
       gives 0xE1 + 3 * 160 = 705, which leaves 0xC1. */
    uint32_t m = maskOf(c->bytes), n = (uint32_t)rounds * kThreads;
    switch (c->form) {
    case kAdd: return (start + 3 * n) & m;
    case kSub: return (start - 3 * n) & m;
    case kInc: case kXadd: case kCasCount: return (start + n) & m;
    case kDec: return (start - n) & m;
    case kAdc: return (start + 3 * n) & m;
    case kSbb: return (start - 3 * n) & m;
    /* Locks end up released and paired operations cancel, so the operand returns to its start
       value. */
    default: return start;
    }
}

/* Runs while the workers are parked at the barrier, so plain reads see the final state. Returns 1
   if any check failed and prints a line for each failed one; start64 matters only for the 64-bit
   form. */
static int checkCase(const struct Case* c, uint32_t start, uint64_t start64)
{
    volatile uint8_t* p = operandAt(c->placement, c->bytes);
    uint32_t total = 0, n = (uint32_t)rounds * kThreads;
    int bad = 0;
    for (int t = 0; t < kThreads; ++t)
        total += errors[t];
    if (c->form == kCas8b) {
        uint64_t v = *(volatile uint64_t*)p;
        if (v != start64 + n) {
            printf("  value %016llx, expected %016llx\n", (unsigned long long)v, (unsigned long long)(start64 + n));
            bad = 1;
        }
    } else if (c->form == kXchg) {
        /* The tokens held and the one left in memory are 0..kThreads, each once. */
        uint32_t seen = 0;
        uint32_t left = load(p, c->bytes);
        /* Index -1 stands for the token left in memory. Five tokens, none above 4 and none
           repeated, can only be 0 to 4 once each. */
        for (int t = -1; t < kThreads; ++t) {
            uint32_t token = t < 0 ? left : heldToken[t];
            uint32_t index = (token & 0xFF);
            if (index > kThreads || (seen & (1u << index)) != 0)
                bad = 1;
            seen |= 1u << index;
        }
        if (bad)
            printf("  tokens not conserved (memory %x)\n", left);
    } else {
        uint32_t v = load(p, c->bytes), e = expectedValue(c, start);
        if (v != e) {
            printf("  value %x, expected %x\n", v, e);
            bad = 1;
        }
    }
    if (c->form == kCasLock || c->form == kXchgLock || c->form == kBtsLock || c->form == kBtsFarLock) {
        /* A smaller count means two threads were inside the lock together and one increment was
           lost. */
        if (plainCounter != n) {
            printf("  guarded counter %u, expected %u\n", plainCounter, n);
            bad = 1;
        }
    }
    if (c->form == kXadd) {
        /* The old values handed out were start..start+n-1, each once. */
        uint64_t sum = 0, want = 0;
        for (int t = 0; t < kThreads; ++t)
            sum += oldSum[t];
        /* Each old value is cut to the operand's width before summing, as the counter wraps: a
           byte starting at 0xE1 runs up to 255 and goes on from 0. */
        for (uint32_t k = 0; k < n; ++k)
            want += (start + k) & maskOf(c->bytes);
        if (sum != want) {
            printf("  old values sum %llu, expected %llu\n", (unsigned long long)sum, (unsigned long long)want);
            bad = 1;
        }
    }
    if (total != 0) {
        printf("  %u wrong answers seen by the threads\n", total);
        bad = 1;
    }
    return bad;
}

/* Decides which widths exist for a form: 64 bits only for CMPXCHG8B, and no bytes for the bit
   instructions. Fifteen forms with three sizes, three with two and one with a single size make 52,
   or 260 cases over the five placements. */
static int formTakes(int form, int bytes)
{
    if (form == kCas8b)
        return bytes == 8;
    if (bytes == 8)
        return 0;
    if (form == kBtsLock || form == kBtsFarLock || form == kBtc)
        return bytes != 1;
    return 1;
}

/* Sets up each case, lets the workers run it and judges the result. It also ends and joins the
   workers, so it can run only once per set of threads. */
static int sweepForms(pthread_t* threads)
{
    static const int sizes[] = {1, 2, 4, 8};
    int failures = 0, cases = 0;
    for (int form = 0; form < kForms; ++form)
        for (unsigned s = 0; s < sizeof sizes / sizeof sizes[0]; ++s)
            for (int placement = 0; placement < kPlacements; ++placement) {
                int bytes = sizes[s];
                if (!formTakes(form, bytes))
                    continue;
                struct Case c = {form, bytes, placement};
                volatile uint8_t* p = operandAt(placement, bytes);
                /* Refills the bytes around every placement, so nothing of the previous case
                   remains there. */
                memset(area + 4096 - 1024, 0xEE, 2048);
                uint32_t start = startValue(&c);
                /* Half the increments fit below 2^32, so the carry into the high half happens
                   midway: with 160 runs the start is 0xFFFFFFAF and the end 0x10000004F. */
                uint64_t start64 = 0xFFFFFFFFull - (uint64_t)rounds * kThreads / 2;
                if (bytes == 8)
                    *(volatile uint64_t*)p = start64;
                else
                    store(p, bytes, start);
                /* The operand below p is the base the far-lock instructions name; it starts at 0
                   instead of the fill pattern. */
                if (form == kBtsFarLock)
                    store(p - bytes, bytes, 0);
                plainCounter = 0;
                memset(errors, 0, sizeof errors);
                memset(oldSum, 0, sizeof oldSum);
                current = c;
                /* The first wait releases the workers and the second returns when all have
                   finished. Between the two, the main thread touches none of the shared state. */
                pthread_barrier_wait(&barrier);
                pthread_barrier_wait(&barrier);
                ++cases;
                /* The trace goes to stderr, so standard output stays the same with or without it. */
                if (getenv("ATOMIC_SWEEP_TRACE"))
                    fprintf(stderr, "%s, %d bits, %s\n", formNames[form], 8 * bytes, placementNames[placement]);
                int bad = checkCase(&c, start, start64);
                if (bad) {
                    printf("FAILED: %s, %d bits, %s\n", formNames[form], 8 * bytes, placementNames[placement]);
                    ++failures;
                }
            }
    /* One wait is enough: the workers see the negative form and return without coming back to the
       barrier. */
    current.form = -1;
    pthread_barrier_wait(&barrier);
    for (int t = 0; t < kThreads; ++t)
        pthread_join(threads[t], 0);
    printf("locked forms: %d cases, %d failed\n", cases, failures);
    return failures;
}

/* ---- ordering litmus tests ---- */

enum Fence { kMfence, kLockedAdd, kXchgStore, kLockedCmpxchg, kLockedXadd, kFences };
/* Same order as enum Fence. The names are part of the printed result. */
static const char* const fenceNames[kFences] = {
    "mfence (where announced)", "lock add to the stack", "xchg as the store", "lock cmpxchg", "lock xadd",
};

/* Thread 0 stores to xs, loads from ys and records in seenY; thread 1 does the reverse. Each array
   therefore has a single writer. */
struct Litmus {
    volatile uint32_t* xs; /* one word per round, a line apart from the other thread's */
    volatile uint32_t* ys;
    uint8_t* seenY;
    uint8_t* seenX;
    int fence;
    volatile int progress[2];
    /* Sixteen words, or 64 bytes, per thread, so the locked operations of one thread do not work
       on the other's word. */
    volatile uint32_t scratch[2][16];
};

static struct Litmus litmus;

/* Both threads reach round r before either goes on, so their stores and loads race. */
static void meet(int me, int r)
{
    /* The test is "less than", not "different": once this thread has announced r, the other may
       pass and announce r + 1 before this one looks again. */
    litmus.progress[me] = r;
    while (litmus.progress[1 - me] < r)
        __asm__ volatile("pause");
}

/* Stores 1 to this thread's word, orders, then loads the other's, returning 0 if the store there
   was not yet seen. All of it is one asm statement, so the compiler can place nothing in between. */
static uint32_t storeFenceLoad(volatile uint32_t* mine, volatile uint32_t* other, int fence, volatile uint32_t* scratch)
{
    uint32_t r, one = 1;
    switch (fence) {
    case kMfence:
        __asm__ volatile("movl $1,%1\n\tmfence\n\tmovl %2,%0" : "=r"(r), "=m"(*mine) : "m"(*other) : "memory");
        break;
    case kLockedAdd:
        /* Adding 0 leaves the top of the stack as it is; the locked access alone does the
           ordering. */
        __asm__ volatile("movl $1,%1\n\tlock addl $0,(%%esp)\n\tmovl %2,%0" : "=r"(r), "=m"(*mine) : "m"(*other) : "memory", "cc");
        break;
    case kXchgStore:
        /* The exchange is both the store and the fence, so no separate move is needed. */
        __asm__ volatile("xchgl %1,%2\n\tmovl %3,%0" : "=r"(r), "+r"(one), "+m"(*mine) : "m"(*other) : "memory");
        break;
    case kLockedCmpxchg:
        /* EAX is cleared first, so 0 is compared with the scratch word and 0 written on a match:
           its value never changes. EAX is an in-out operand because its old content is lost. */
        __asm__ volatile("movl $1,%2\n\txorl %%eax,%%eax\n\tlock cmpxchgl %%eax,%3\n\tmovl %4,%0"
                         : "=r"(r), "+a"(one), "=m"(*mine), "+m"(*scratch) : "m"(*other) : "memory", "cc");
        break;
    default:
        __asm__ volatile("movl $1,%2\n\tlock xaddl %1,%3\n\tmovl %4,%0"
                         : "=r"(r), "+r"(one), "=m"(*mine), "+m"(*scratch) : "m"(*other) : "memory", "cc");
        break;
    }
    return r;
}

static void* storeBufferSide(void* arg)
{
    int me = (int)(intptr_t)arg;
    volatile uint32_t* mine = me ? litmus.ys : litmus.xs;
    volatile uint32_t* other = me ? litmus.xs : litmus.ys;
    uint8_t* seen = me ? litmus.seenX : litmus.seenY;
    /* Round 0 is never used, since progress starts at 0 and meet would let it through without
       waiting. */
    for (int r = 1; r <= litmusRounds; ++r) {
        meet(me, r);
        /* Every round uses fresh words 64 bytes further on, so a 0 loaded can only mean the other
           store was not seen, with no resetting between rounds. */
        seen[r] = (uint8_t)storeFenceLoad(&mine[r * 16], &other[r * 16], litmus.fence, &litmus.scratch[me][0]);
    }
    return 0;
}

/* MFENCE comes with SSE2; a processor that does not announce it raises #UD. */
static int hasMfence(void)
{
    /* CPUID leaf 1 reports SSE2 in bit 26 of EDX. */
    uint32_t a = 1, b, c = 0, d;
    __asm__ volatile("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d));
    return (d >> 26) & 1;
}

static int storeBuffering(void)
{
    /* One extra slot because rounds count from 1: 300 rounds take 301 * 16 = 4816 words per array. */
    size_t words = (size_t)(litmusRounds + 1) * 16;
    litmus.xs = calloc(words, 4);
    litmus.ys = calloc(words, 4);
    litmus.seenX = calloc((size_t)litmusRounds + 1, 1);
    litmus.seenY = calloc((size_t)litmusRounds + 1, 1);
    int failures = 0;
    for (int fence = 0; fence < kFences; ++fence) {
        if (fence == kMfence && !hasMfence()) {
            /* Nothing is run here; the line is the same as for a pass, so the output does not
               depend on the processor. */
            printf("store buffering with %s: ok\n", fenceNames[fence]);
            continue;
        }
        /* The previous fence left ones behind, which would hide a missed store. The seen arrays
           need no clearing, as every round overwrites its entry. */
        memset((void*)litmus.xs, 0, words * 4);
        memset((void*)litmus.ys, 0, words * 4);
        /* Left at the last round's number, these would let both threads through meet without
           waiting. */
        litmus.progress[0] = litmus.progress[1] = 0;
        litmus.fence = fence;
        pthread_t threads[2];
        for (int t = 0; t < 2; ++t)
            pthread_create(&threads[t], 0, storeBufferSide, (void*)(intptr_t)t);
        for (int t = 0; t < 2; ++t)
            pthread_join(threads[t], 0);
        int bothMissed = 0;
        /* One load returning 0 is a legal outcome; only both doing so in the same round is
           forbidden. */
        for (int r = 1; r <= litmusRounds; ++r)
            bothMissed += litmus.seenX[r] == 0 && litmus.seenY[r] == 0;
        printf("store buffering with %s: %s\n", fenceNames[fence], bothMissed ? "both loads missed" : "ok");
        if (bothMissed) {
            printf("  in %d of %d rounds\n", bothMissed, litmusRounds);
            ++failures;
        }
    }
    free((void*)litmus.xs);
    free((void*)litmus.ys);
    free(litmus.seenX);
    free(litmus.seenY);
    return failures;
}

/* Message passing: the writer stores two data words, then the flag, all plain; the reader loads
 * the flag, then the data. x86 keeps stores in order and loads in order, so the data are never
 * older than the flag. The words share no line, so a machine that reorders would show it. */
static struct {
    /* With 60 bytes of padding after each word and the structure aligned to 64, the three words
       begin at offsets 0, 64 and 128. */
    volatile uint32_t flag;
    uint8_t pad1[60];
    volatile uint32_t data;
    uint8_t pad2[60];
    volatile uint32_t data2;
} message __attribute__((aligned(64)));
/* Set once by the reader as it ends and used only after it has been joined. */
static volatile uint32_t staleReads, readsMade;

static void* messageWriter(void* unused)
{
    (void)unused;
    /* Starts at 1 so that it differs from the 0 the words are reset to. The volatile accesses keep
       the compiler from reordering the three stores. */
    for (uint32_t k = 1; k <= (uint32_t)litmusRounds; ++k) {
        message.data = k;
        message.data2 = k;
        message.flag = k;
    }
    return 0;
}

static void* messageReader(void* unused)
{
    (void)unused;
    uint32_t stale = 0, reads = 0, f;
    /* Runs until the last flag value has been seen, and that final read is checked like the
       others. */
    do {
        f = message.flag;
        uint32_t d2 = message.data2;
        uint32_t d = message.data;
        /* The writer may have moved on since the flag was read, so newer data are fine; only a
           data word smaller than the flag is stale. */
        stale += d < f || d2 < f;
        ++reads;
    } while (f < (uint32_t)litmusRounds);
    staleReads = stale;
    readsMade = reads;
    return 0;
}

static int messagePassing(void)
{
    /* Cleared before either thread exists, so no flag from earlier can end the reader's loop. */
    message.flag = message.data = message.data2 = 0;
    pthread_t writer, reader;
    pthread_create(&reader, 0, messageReader, 0);
    pthread_create(&writer, 0, messageWriter, 0);
    pthread_join(writer, 0);
    pthread_join(reader, 0);
    printf("message passing: %s\n", staleReads ? "stale data after the flag" : "ok");
    /* The number of reads varies from run to run, so it is printed only on failure. */
    if (staleReads)
        printf("  %u of %u reads\n", staleReads, readsMade);
    return staleReads != 0;
}

int main(int argc, char** argv)
{
    if (argc > 1)
        rounds = atoi(argv[1]) & ~1; /* even: NEG and NOT pairs come back to the start */
    if (argc > 2)
        litmusRounds = atoi(argv[2]);
    /* Also catches arguments that are not numbers, which atoi turns into 0, and a ROUNDS of 1,
       which the rounding has made 0. */
    if (rounds < 2 || litmusRounds < 1) {
        fprintf(stderr, "usage: atomic_sweep [ROUNDS [LITMUS_ROUNDS]]\n");
        return 2;
    }
    setvbuf(stdout, 0, _IOLBF, 0); /* a run killed at a time limit still shows how far it got */
    area = mmap(0, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    /* The extra party is the main thread. */
    pthread_barrier_init(&barrier, 0, kThreads + 1);
    pthread_t threads[kThreads];
    for (int t = 0; t < kThreads; ++t)
        pthread_create(&threads[t], 0, worker, (void*)(intptr_t)t);
    /* The workers are gone when this returns, so they take no processor time from the litmus
       tests. */
    int failures = sweepForms(threads);
    failures += storeBuffering();
    failures += messagePassing();
    /* Exit status 0 means every invariant held and 1 that some did not; 2 is kept for bad
       arguments. */
    return failures != 0;
}
