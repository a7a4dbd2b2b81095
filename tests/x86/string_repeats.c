/* The x86 string instructions with and without repeat prefixes: counts 0, 1 and 4097, the
   direction flag both ways, compares and scans that stop early, late or never. Prints what
   the registers and the buffers hold afterwards. */
#include <stdio.h>
#include <string.h>

/* Holds 4097 doublewords (16388 bytes) in both directions: going up from offset 4 they end just
   before 16392, and going down from SIZE - 8 they fill bytes 8 to 16395. */
#define SIZE 16400

static unsigned char source[SIZE], destination[SIZE];

/* The registers as the instruction leaves them. The flags are pushed before CLD, so they still
   hold DF as the run had it. */
struct result {
    unsigned ecx, esi, edi, eax, flags;
};

/* Each step multiplies the running sum, modulo 2^32, so a byte stored at the wrong place changes
   the result as well as a wrong value. */
static unsigned checksum(const unsigned char* p, unsigned n)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < n; ++i)
        sum = sum * 31 + p[i];
    return sum;
}

static void reset(void)
{
    for (unsigned i = 0; i < SIZE; ++i) {
        source[i] = (unsigned char)(i * 7 + 3);
        destination[i] = 0xEE;
    }
}

/* Pointers print as distances from where they started, which keeps the output independent of load
   addresses. The mask 0x8D5 keeps CF, PF, AF, ZF, SF and OF and drops DF. */
static void show(const char* what, unsigned count, const struct result* r, const void* si, const void* di)
{
    printf("%-10s %5u: ecx=%u esi%+ld edi%+ld eax=%08x flags=%03x dst=%08x\n", what, count, r->ecx,
           (long)((const char*)(unsigned long)r->esi - (const char*)si),
           (long)((const char*)(unsigned long)r->edi - (const char*)di), r->eax, r->flags & 0x8D5,
           checksum(destination, SIZE));
}

/* One instruction, with DF set first when down is non-zero; EFLAGS afterwards. */
#define STRING_OP(name, instruction)                                                              \
    static void name(struct result* r, unsigned count, const void* si, void* di, unsigned eax,   \
                     int down)                                                                    \
    {                                                                                             \
        unsigned ecx = count, esi = (unsigned)(unsigned long)si, edi = (unsigned)(unsigned long)di, \
                 flags;                                                                           \
        __asm__ volatile("testl %5, %5\n\tjz 1f\n\tstd\n1:\n\t" instruction "\n\tpushfl\n\tpopl %4\n\tcld" \
                         : "+c"(ecx), "+S"(esi), "+D"(edi), "+a"(eax), "=&r"(flags)              \
                         : "r"(down)                                                              \
                         : "memory", "cc");                                                      \
        r->ecx = ecx;                                                                             \
        r->esi = esi;                                                                             \
        r->edi = edi;                                                                             \
        r->eax = eax;                                                                             \
        r->flags = flags;                                                                         \
    }

/* The TEST of the direction argument sets the flags before the instruction runs. MOVS, STOS and
   LODS change none, nor does a repeated compare with count 0, so those runs show TEST's result: ZF
   and PF set going up, both clear going down. */
STRING_OP(repMovsb, "rep movsb")
STRING_OP(repMovsl, "rep movsl")
STRING_OP(repStosb, "rep stosb")
STRING_OP(repStosl, "rep stosl")
STRING_OP(repeCmpsb, "repe cmpsb")
STRING_OP(repneScasb, "repne scasb")
STRING_OP(lodsb, "lodsb")
STRING_OP(repLodsb, "rep lodsb")
STRING_OP(movsw, "movsw")
STRING_OP(cmpsl, "cmpsl")
STRING_OP(scasb, "scasb")
STRING_OP(stosw, "stosw")

typedef void (*operation)(struct result*, unsigned, const void*, void*, unsigned, int);

int main(void)
{
    static const struct {
        const char* name;
        operation op;
        unsigned scale;
    } transfers[] = {
        {"rep movsb", repMovsb, 1}, {"rep movsd", repMovsl, 4}, {"rep stosb", repStosb, 1},
        {"rep stosd", repStosl, 4}, {"rep lodsb", repLodsb, 1},
    };
    static const unsigned counts[] = {0, 1, 4097};
    struct result r;
    for (unsigned t = 0; t < sizeof transfers / sizeof transfers[0]; ++t) {
        for (unsigned c = 0; c < 3; ++c) {
            for (int down = 0; down < 2; ++down) {
                unsigned count = counts[c];
                /* Going down, the pointers start at the last element. */
                unsigned offset = down ? SIZE - 8 : 4;
                /* Every run starts from the same bytes, so the destination checksum reflects this
                   run alone; the load forms must leave it all 0xEE. */
                reset();
                transfers[t].op(&r, count, source + offset, destination + offset, 0xA5A5A5A5u, down);
                show(transfers[t].name, count, &r, source + offset, destination + offset);
            }
        }
    }

    /* REPE CMPSB: equal up to a difference at 5, or all equal. */
    for (int down = 0; down < 2; ++down) {
        reset();
        memcpy(destination, source, SIZE);
        unsigned at = down ? 100 : 0;
        /* The sixth element compared differs in either direction. With count 20 the compare stops
           there with ecx 14, ZF clear and both pointers moved by 6; count 5 ends just before it
           with ecx 0 and ZF set. */
        destination[down ? at - 5 : at + 5] ^= 1;
        repeCmpsb(&r, 20, source + at, destination + at, 0, down);
        show("repe cmpsb", 20, &r, source + at, destination + at);
        repeCmpsb(&r, 5, source + at, destination + at, 0, down);
        show("repe cmpsb", 5, &r, source + at, destination + at);
        repeCmpsb(&r, 0, source + at, destination + at, 0, down);
        show("repe cmpsb", 0, &r, source + at, destination + at);
    }

    /* REPNE SCASB: the byte first, last, or not at all. */
    reset();
    for (unsigned i = 0; i < 64; ++i)
        destination[i] = (unsigned char)(i + 1);
    repneScasb(&r, 64, 0, destination, 1, 0);
    show("repne scas", 64, &r, 0, destination);
    repneScasb(&r, 64, 0, destination, 64, 0);
    show("repne scas", 64, &r, 0, destination);
    /* 0x99 is absent from the bytes 1 to 64, so ecx and edi end exactly as when the last byte
       matched; only the flags tell the two apart, ZF now being clear. */
    repneScasb(&r, 64, 0, destination, 0x99, 0);
    show("repne scas", 64, &r, 0, destination);
    repneScasb(&r, 0, 0, destination, 1, 0);
    show("repne scas", 0, &r, 0, destination);
    /* Byte 1 lies at index 0, the last of the 64 scanned downwards, so edi ends one byte before
       the buffer. */
    repneScasb(&r, 64, 0, destination + 63, 1, 1);
    show("repne scas", 64, &r, 0, destination + 63);

    /* Single elements. */
    reset();
    /* Without a repeat prefix the count of 0 is ignored and one element is still loaded. Only AL
       changes: source[10] is 0x49, giving eax 12345649. */
    lodsb(&r, 0, source + 10, 0, 0x12345678u, 0);
    show("lodsb", 0, &r, source + 10, 0);
    lodsb(&r, 0, source + 10, 0, 0x12345678u, 1);
    show("lodsb", 0, &r, source + 10, 0);
    /* DF affects only the step afterwards: bytes 10 and 11 are copied in ascending order, then
       both pointers drop by 2. */
    movsw(&r, 0, source + 10, destination + 20, 0, 1);
    show("movsw", 0, &r, source + 10, destination + 20);
    /* There is no reset after the MOVSW, so the low words match and the high words, 0x5E57 against
       0xEEEE, decide the flags. */
    cmpsl(&r, 0, source + 10, destination + 20, 0, 0);
    show("cmpsd", 0, &r, source + 10, destination + 20);
    /* The MOVSW also replaced the 0xEE here with 0x49, so this scan does not match. */
    scasb(&r, 0, 0, destination + 20, 0xEE, 0);
    show("scasb", 0, &r, 0, destination + 20);
    stosw(&r, 0, 0, destination + 30, 0xBEEF, 1);
    show("stosw", 0, &r, 0, destination + 30);
    return 0;
}
