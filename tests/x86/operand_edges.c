/* Operand forms at their edges, each table walked cold and then often enough to be translated:
 * - BT, BTS, BTR and BTC on memory with a register bit offset far outside the operand, above
 *   and below it (a 16-bit offset is the register's low half, signed; the upper half is
 *   ignored), and with immediate offsets past the operand's width (taken modulo the width);
 * - ENTER at nesting levels 0 to 33 (the level is taken modulo 32): the frame pointers it
 *   copies, where it leaves ESP and EBP, and LEAVE after it;
 * - string instructions whose source goes through a segment override (GS, with its own base)
 *   forwards and backwards, repeated and not, the destination always through ES. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs x86 instructions through inline assembly and turns what they leave in registers, flags and
   memory into lines of text. The bit and string tables fold their results into the shared checksum
   through mix, and both reset it before use, so one round does not influence the next. The ENTER
   table prints its words by meaning instead, because some of them are stack addresses. main walks
   the three tables in the same order each round and lets only the last one print, so the earlier
   rounds serve as warm-up. */
static uint8_t bits[65536];
static uint32_t checksum;

/* Folds one value into the checksum so that the order of calls matters. The multiplier is odd, so
   the step is reversible modulo 2^32: two checksums that already differ stay different when the
   same values follow. */
static void mix(uint32_t value)
{
    checksum = (checksum ^ value) * 0x9e3779b1u + 0x7f4a7c15u;
}

/* A sum over the bit array: where each operation changed it shows. */
static uint32_t bitsSum(void)
{
    uint32_t s = 0;
    /* Reads little-endian words and weights them by position, so the same change at another place
       gives another sum. The cast on the top byte keeps its shift out of signed overflow. */
    for (unsigned i = 0; i < sizeof bits; i += 4)
        s = s * 31 + (bits[i] | bits[i + 1] << 8 | bits[i + 2] << 16 | (uint32_t)bits[i + 3] << 24);
    return s;
}

/* SBB of a register with itself gives 0 minus the carry, so the selected bit comes back as 0 or
   0xffffffff. The operand modifier picks the register's name: "k" prints %ecx, "w" prints %cx. The
   "memory" clobber is needed because the offset can reach bytes far from the base, which the
   operands do not tell the compiler. */
#define BIT_REGISTER(op, suffix, reg)                                                          \
    static uint32_t op##suffix##_register(uint8_t* base, uint32_t offset)                      \
    {                                                                                          \
        uint32_t carry;                                                                        \
        __asm__ volatile(#op #suffix " %" reg "2, (%1)\n\tsbb %0, %0"                           \
                         : "=r"(carry) : "r"(base), "c"(offset) : "memory", "cc");             \
        return carry;                                                                          \
    }
/* An immediate offset never moves the address, unlike a register offset: 45 on a long is bit 13 of
   the addressed long, and 200 on a word is bit 8 of the addressed word. The value is pasted into
   the function's name, so it must be a plain number. */
#define BIT_IMMEDIATE(op, suffix, imm)                                                         \
    static uint32_t op##suffix##_immediate##imm(uint8_t* base)                                 \
    {                                                                                          \
        uint32_t carry;                                                                        \
        __asm__ volatile(#op #suffix " $" #imm ", (%1)\n\tsbb %0, %0"                          \
                         : "=r"(carry) : "r"(base) : "memory", "cc");                          \
        return carry;                                                                          \
    }
/* The widths and immediates listed here must match the names that BIT_ROW puts together; a value
   changed in one place only fails to compile. */
#define BIT_FORMS(op)                                                                          \
    BIT_REGISTER(op, l, "k")                                                                   \
    BIT_REGISTER(op, w, "w")                                                                   \
    BIT_IMMEDIATE(op, l, 31)                                                                   \
    BIT_IMMEDIATE(op, l, 32)                                                                   \
    BIT_IMMEDIATE(op, l, 45)                                                                   \
    BIT_IMMEDIATE(op, l, 255)                                                                  \
    BIT_IMMEDIATE(op, w, 15)                                                                   \
    BIT_IMMEDIATE(op, w, 16)                                                                   \
    BIT_IMMEDIATE(op, w, 29)                                                                   \
    BIT_IMMEDIATE(op, w, 200)
BIT_FORMS(bt)
BIT_FORMS(bts)
BIT_FORMS(btr)
BIT_FORMS(btc)

typedef uint32_t (*BitRegister)(uint8_t*, uint32_t);
typedef uint32_t (*BitImmediate)(uint8_t*);
#define BIT_ROW(op)                                                                            \
    {#op, op##l_register, op##w_register,                                                      \
     {op##l_immediate31, op##l_immediate32, op##l_immediate45, op##l_immediate255,             \
      op##w_immediate15, op##w_immediate16, op##w_immediate29, op##w_immediate200}}
/* One row per instruction, so bitTable can run the same calls for each: wide takes the full 32-bit
   offset, narrow only its low half, and the immediates are four long forms followed by four word
   forms. */
static const struct {
    const char* name;
    BitRegister wide, narrow;
    BitImmediate immediates[8];
} bitOps[] = {BIT_ROW(bt), BIT_ROW(bts), BIT_ROW(btr), BIT_ROW(btc)};

static void bitTable(int print)
{
    /* Offsets in bits; the 32-bit form uses them as they are, the 16-bit form gets them with
     * garbage in the upper half. */
    static const int32_t offsets[] = {0, 1, 15, 16, 31, 32, 33, 63, 64, -1, -15, -16, -17, -32, -33,
                                      1000, -1000, 32767, -32768, 100000, -100000, 261000, -261000};
    /* Starting in the middle leaves 32768 bytes on either side. The largest offset, 261000 bits,
       is 32625 bytes away, so even with the base moved by 3 the access stays inside the array.
       Larger offsets need a larger array. */
    uint8_t* middle = bits + sizeof bits / 2;
    for (unsigned o = 0; o < sizeof bitOps / sizeof bitOps[0]; o++) {
        /* Refilled for each instruction, since BTS, BTR and BTC change the array and the next row
           must start from the same contents. The shifted term makes neighbouring 256-byte blocks
           differ, so an access that is off by a multiple of 256 can show. */
        for (unsigned i = 0; i < sizeof bits; i++)
            bits[i] = (uint8_t)(i * 37 ^ i >> 8);
        checksum = 0;
        for (unsigned i = 0; i < sizeof offsets / sizeof offsets[0]; i++) {
            int32_t off = offsets[i];
            /* The offset is split into a signed long index and a bit number: 33 is bit 1 of the
               long at +4, -1 is bit 31 of the long at -4, and -33 is bit 31 of the long at -8. The
               second call repeats this from an unaligned base. */
            mix(bitOps[o].wide(middle, (uint32_t)off));
            mix(bitOps[o].wide(middle + 3, (uint32_t)off));
            /* Only the signed low half may count. For 100000 that half is 34464, read as -31072,
               so the word at -3884 is used, bit 0. Taking the upper half into account would
               address memory far outside the array. */
            mix(bitOps[o].narrow(middle, ((uint32_t)off & 0xffff) | 0xa5a50000u));
            mix(bitOps[o].narrow(middle + 1, ((uint32_t)off & 0xffff) | 0x80000000u));
        }
        for (int k = 0; k < 8; k++) {
            mix(bitOps[o].immediates[k](middle));
            mix(bitOps[o].immediates[k](middle + 2));
        }
        if (print) {
            /* The carries alone do not show what was written, so the whole array goes in as well.
               It is summed only for the printed round. */
            mix(bitsSum());
            printf("%-4s checksum %08x\n", bitOps[o].name, checksum);
        }
    }
}

/* ENTER $12, $level from a frame whose saved frame pointers are known values: where ESP and
 * EBP end relative to ESP before it, and the words it pushed. */
#define ENTER(level)                                                                           \
    static void enter##level(uint32_t* out)                                                    \
    {                                                                                          \
        __asm__ volatile("push %%ebp\n\t"                                                      \
                         "push %%ebx\n\t"                                                      \
                         "mov %%esp, %%esi\n\t"                                                \
                         "lea frameChain+256, %%ebp\n\t"                                       \
                         "enter $12, $" #level "\n\t"                                           \
                         "mov %%esi, %%eax\n\t"                                                \
                         "sub %%esp, %%eax\n\t"                                                \
                         "mov %%eax, (%%edi)\n\t"                                              \
                         "mov %%esi, %%eax\n\t"                                                \
                         "sub %%ebp, %%eax\n\t"                                                \
                         "mov %%eax, 4(%%edi)\n\t"                                             \
                         "mov %%esp, %%ebx\n\t"                                                \
                         "lea 8(%%edi), %%edx\n\t"                                             \
                         "1:\n\t"                                                              \
                         "cmp %%esi, %%ebx\n\t"                                                \
                         "jae 2f\n\t"                                                          \
                         "mov (%%ebx), %%eax\n\t"                                              \
                         "mov %%eax, (%%edx)\n\t"                                              \
                         "add $4, %%ebx\n\t"                                                   \
                         "add $4, %%edx\n\t"                                                   \
                         "jmp 1b\n\t"                                                          \
                         "2:\n\t"                                                              \
                         "leave\n\t"                                                           \
                         "mov %%esi, %%eax\n\t"                                                \
                         "sub %%esp, %%eax\n\t"                                                \
                         "mov %%eax, 4(%%edx)\n\t"                                             \
                         "lea frameChain+256, %%eax\n\t"                                       \
                         "sub %%ebp, %%eax\n\t"                                                \
                         "mov %%eax, 8(%%edx)\n\t"                                             \
                         "mov %%esi, %%esp\n\t"                                                \
                         "pop %%ebx\n\t"                                                       \
                         "pop %%ebp"                                                           \
                         :                                                                     \
                         : "D"(out)                                                            \
                         : "eax", "edx", "esi", "memory", "cc");                               \
    }
/* Each function saves EBP and EBX by hand and keeps the starting ESP in ESI, which every
   measurement refers to. It stores the two distances, then the words from the new ESP up to ESI,
   skips one slot and stores the two results of LEAVE. ESP is reloaded from ESI before the pops, so
   they find the saved registers even if LEAVE ended elsewhere. */
ENTER(0)
ENTER(1)
ENTER(2)
ENTER(3)
ENTER(7)
ENTER(31)
ENTER(32)
ENTER(33)
uint32_t frameChain[128];

static void enterTable(int print)
{
    static void (*const enters[])(uint32_t*) = {enter0, enter1, enter2, enter3, enter7, enter31,
                                                enter32, enter33};
    static const int levels[] = {0, 1, 2, 3, 7, 31, 32, 33};
    /* Each entry carries its own index, so a copied word tells where it came from. EBP starts at
       entry 64 and ENTER reads downwards from there: level 3 copies entries 63 and 62, level 31
       goes down to entry 34. */
    for (int i = 0; i < 128; i++)
        frameChain[i] = 0xf0000000u + i;
    for (unsigned k = 0; k < sizeof enters / sizeof enters[0]; k++) {
        /* Level 31 needs the most room: 35 stack words, the two distances before them and the
           three slots after them make 40. */
        uint32_t out[64];
        memset(out, 0xee, sizeof out);
        enters[k](out);
        if (!print)
            continue;
        /* Counts stack words, the 3 words of locals included. Level 3 pushes the old EBP, two
           copied pointers and the new frame pointer, so ESP drops by 16 + 12 = 28 bytes and this
           is 7. Level 32 acts as level 0 and drops it by 16. */
        uint32_t pushed = out[0] / 4;
        printf("enter level %2d: esp -%u, ebp -%u, words", levels[k], out[0], out[1]);
        /* The 12 bytes of locals hold what the stack held before: only the words above them. */
        for (uint32_t i = 3; i < pushed && i < 56; i++) {
            uint32_t w = out[2 + i];
            if (w >= 0xf0000000u && w < 0xf0000080u)
                printf(" chain%u", w - 0xf0000000u);
            else if (w == (uint32_t)(uintptr_t)&frameChain[64])
                printf(" old-ebp");
            else
                /* The new frame pointer: ESP-relative, as the stack's place differs between runs. */
                printf(" esp%+d", (int32_t)(w - (uint32_t)(uintptr_t)&out[2 + pushed - 1]) + 4);
        }
        /* The slot right after the copied words is left unwritten, hence the + 1 and + 2. Both
           values are 0 when LEAVE has undone ENTER completely. */
        printf("; after leave esp -%d, ebp at chain %+d\n", (int32_t)out[2 + pushed + 1],
               (int32_t)out[2 + pushed + 2]);
    }
}

/* String instructions with a GS-relative source: ESI holds the source's address less GS's base. */
static uint8_t source[64], destination[64];

/* On i386 Linux the thread control block that GS points to starts with its own linear address, so
   loading its first word gives the segment's base without a system call. */
static uint32_t gsBase(void)
{
    uint32_t base;
    __asm__ volatile("mov %%gs:0, %0" : "=r"(base));
    return base;
}

static void stringTable(int print)
{
    uint32_t base = gsBase();
    checksum = 0;
    for (int down = 0; down < 2; down++) {
        /* Starting at byte 32, the longest run is five longs: bytes 32 to 51 forwards, or 16 to 35
           backwards. Both fit the 64-byte buffers; a higher count needs the bounds worked out
           again. */
        for (uint32_t count = 0; count < 6; count++) {
            for (int form = 0; form < 5; form++) {
                for (int i = 0; i < 64; i++) {
                    source[i] = (uint8_t)(i * 7 + form + 1);
                    /* The buffers agree except at byte 40, which is off by count. A forward copy
                       of three longs covers bytes 32 to 43 and so overwrites that byte, while two
                       longs end at byte 39 and leave it. */
                    destination[i] = (uint8_t)(i * 7 + form + 1 + (i == 40 ? count : 0));
                }
                /* The subtraction may wrap below zero; adding the segment base to form the address
                   wraps it back modulo 2^32. */
                uint32_t esi = (uint32_t)(uintptr_t)(source + 32) - base;
                uint32_t edi = (uint32_t)(uintptr_t)(destination + 32);
                /* The count goes into ECX for the unrepeated forms too, which must leave it alone,
                   while a finished repeat brings it to 0. EAX has a known value so that only LODS
                   should change it. */
                uint32_t ecx = count, eax = 0x11111111, flags;
                if (down)
                    __asm__ volatile("std");
                switch (form) {
                case 0:
                    __asm__ volatile("rep movsb %%gs:(%%esi), %%es:(%%edi)\n\tpushf\n\tpop %4"
                                     : "+S"(esi), "+D"(edi), "+c"(ecx), "+a"(eax), "=r"(flags) : : "memory");
                    break;
                case 1:
                    __asm__ volatile("rep movsl %%gs:(%%esi), %%es:(%%edi)\n\tpushf\n\tpop %4"
                                     : "+S"(esi), "+D"(edi), "+c"(ecx), "+a"(eax), "=r"(flags) : : "memory");
                    break;
                case 2:
                    __asm__ volatile("movsw %%gs:(%%esi), %%es:(%%edi)\n\tpushf\n\tpop %4"
                                     : "+S"(esi), "+D"(edi), "+c"(ecx), "+a"(eax), "=r"(flags) : : "memory");
                    break;
                case 3:
                    __asm__ volatile("lodsl %%gs:(%%esi), %%eax\n\tpushf\n\tpop %4"
                                     : "+S"(esi), "+D"(edi), "+c"(ecx), "+a"(eax), "=r"(flags) : : "memory");
                    break;
                default:
                    __asm__ volatile("repe cmpsb %%es:(%%edi), %%gs:(%%esi)\n\tpushf\n\tpop %4"
                                     : "+S"(esi), "+D"(edi), "+c"(ecx), "+a"(eax), "=r"(flags) : : "memory", "cc");
                    break;
                }
                /* Compiled code and the C library expect the direction flag to be clear, so it is
                   reset before anything else runs, in the forward case too. */
                __asm__ volatile("cld");
                /* Adding the base back gives an index into source, free of addresses that vary
                   between runs: three longs from 32 give 44 forwards and 20 backwards. */
                mix(esi + base - (uint32_t)(uintptr_t)source);
                mix(edi - (uint32_t)(uintptr_t)destination);
                mix(ecx);
                mix(eax);
                /* Keeps carry, parity, adjust, zero, sign and overflow, and drops the direction
                   flag and the system bits. */
                mix(flags & 0x8d5);
                for (int i = 0; i < 64; i++)
                    mix(destination[i]);
            }
        }
    }
    if (print)
        printf("strings through gs checksum %08x\n", checksum);
}

/* The tables run ROUNDS times (default 12: enough to be translated), the last one printed. */
int main(int argc, char** argv)
{
    /* An argument of 1 prints the results of the cold walk. With 0, a negative number or text that
       is not a number, no round runs and nothing is printed. */
    int rounds = argc > 1 ? atoi(argv[1]) : 12;
    for (int round = 0; round < rounds; round++) {
        bitTable(round == rounds - 1);
        enterTable(round == rounds - 1);
        stringTable(round == rounds - 1);
    }
    return 0;
}
