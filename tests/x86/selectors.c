/* LAR, LSL, VERR and VERW of the code and data selectors, the GS selector the C library set up
 * for its TLS, the empty TLS slots, the null selector, 0x73 (an empty GDT entry), GDT indices
 * past the table and LDT entries made with modify_ldt (the old form drops the useable bit and
 * clears an entry of base and limit 0; a not-present entry is still found), into 16- and 32-bit
 * destinations. LAR's accessed bit (0x100) is masked: whether a descriptor was used is not this
 * program's concern. The cases run in round 0 and again in a later round, when their blocks are
 * hot enough to be translated. */
#include <stdint.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#define ROUNDS 30
#define ACCESSED 0x100u

/* The i386 user_desc record. */
struct descriptor {
    uint32_t entry, base, limit;
    unsigned seg32 : 1, contents : 2, readExecOnly : 1, limitInPages : 1, notPresent : 1, useable : 1;
};

static int printing;

static uint32_t lar32(uint32_t selector, int *zf)
{
    uint32_t r = 0x12345678;
    uint8_t z;
    __asm__ volatile("larl %2, %0\n\tsetz %1" : "+r"(r), "=q"(z) : "r"(selector) : "cc");
    *zf = z;
    return r;
}

/* Only the low word of the destination may change. */
static uint32_t lar16(uint32_t selector, int *zf)
{
    uint32_t r = 0x12345678;
    uint8_t z;
    __asm__ volatile("larw %w2, %w0\n\tsetz %1" : "+r"(r), "=q"(z) : "r"(selector) : "cc");
    *zf = z;
    return r;
}

static uint32_t lsl32(uint32_t selector, int *zf)
{
    uint32_t r = 0x12345678;
    uint8_t z;
    __asm__ volatile("lsll %2, %0\n\tsetz %1" : "+r"(r), "=q"(z) : "r"(selector) : "cc");
    *zf = z;
    return r;
}

static uint32_t lsl16(uint32_t selector, int *zf)
{
    uint32_t r = 0x12345678;
    uint8_t z;
    __asm__ volatile("lslw %w2, %w0\n\tsetz %1" : "+r"(r), "=q"(z) : "r"(selector) : "cc");
    *zf = z;
    return r;
}

static int verr(uint32_t selector)
{
    uint8_t z;
    __asm__ volatile("verr %w1\n\tsetz %0" : "=q"(z) : "r"(selector) : "cc");
    return z;
}

static int verw(uint32_t selector)
{
    uint8_t z;
    __asm__ volatile("verw %w1\n\tsetz %0" : "=q"(z) : "r"(selector) : "cc");
    return z;
}

static void show(const char *what, uint32_t selector)
{
    int zf32, zf16, lz32, lz16;
    uint32_t r32 = lar32(selector, &zf32), r16 = lar16(selector, &zf16);
    uint32_t l32 = lsl32(selector, &lz32), l16 = lsl16(selector, &lz16);
    int readable = verr(selector), writable = verw(selector);
    if (printing)
        printf("%-22s %04x: lar32 zf=%d %08x  lar16 zf=%d %08x  lsl32 zf=%d %08x  lsl16 zf=%d "
               "%08x  verr %d  verw %d\n",
               what, selector, zf32, r32 & ~ACCESSED, zf16, r16 & ~ACCESSED, lz32, l32, lz16, l16,
               readable, writable);
}

static uint32_t gs(void)
{
    uint32_t selector;
    __asm__("movl %%gs, %0" : "=r"(selector));
    return selector;
}

static uint32_t cs(void)
{
    uint32_t selector;
    __asm__("movl %%cs, %0" : "=r"(selector));
    return selector;
}

static uint32_t ds(void)
{
    uint32_t selector;
    __asm__("movl %%ds, %0" : "=r"(selector));
    return selector;
}

static const struct {
    const char *what;
    unsigned contents, readExecOnly, seg32, limitInPages, useable, notPresent;
    int function; /* 1 is the old form, which Linux makes drop the useable bit */
    uint32_t base, limit;
} ldtEntries[] = {
    {"ldt writable data", 0, 0, 1, 1, 1, 0, 0x11, 0x10000, 0xFFF},
    {"ldt read-only data", 0, 1, 1, 0, 0, 0, 1, 0x20000, 0xFFF},
    {"ldt expand-down data", 1, 0, 0, 0, 0, 0, 1, 0x30000, 0xFFF},
    {"ldt readable code", 2, 0, 1, 1, 1, 0, 0x11, 0x40000, 0xFFF},
    {"ldt execute-only code", 2, 1, 1, 0, 0, 0, 1, 0x50000, 0xFFF},
    {"ldt old form useable", 0, 0, 1, 0, 1, 0, 1, 0x60000, 0x12345},
    {"ldt not present", 0, 0, 1, 1, 0, 1, 0x11, 0x70000, 0xFF},
    {"ldt old form base 0", 0, 0, 1, 1, 1, 0, 1, 0, 0},
    {"ldt zeros, new form", 0, 0, 0, 0, 0, 0, 0x11, 0, 0},
};

int main(void)
{
    unsigned i;
    int round;
    for (i = 0; i < sizeof ldtEntries / sizeof ldtEntries[0]; ++i) {
        struct descriptor d = {0};
        d.entry = i + 1;
        d.base = ldtEntries[i].base;
        d.limit = ldtEntries[i].limit;
        d.notPresent = ldtEntries[i].notPresent;
        d.contents = ldtEntries[i].contents;
        d.readExecOnly = ldtEntries[i].readExecOnly;
        d.seg32 = ldtEntries[i].seg32;
        d.limitInPages = ldtEntries[i].limitInPages;
        d.useable = ldtEntries[i].useable;
        if (syscall(SYS_modify_ldt, ldtEntries[i].function, &d, sizeof d) != 0) {
            perror("modify_ldt");
            return 1;
        }
    }
    for (round = 0; round <= ROUNDS; ++round) {
        printing = round == 0 || round == ROUNDS;
        if (printing)
            printf("round %d\n", round);
        show("cs", cs());
        show("ds", ds());
        show("gs after tls set-up", gs());
        show("tls slot 0x3b", 0x3b);
        show("tls slot 0x43", 0x43);
        show("cs with rpl 0", cs() & ~3u);
        show("null selector", 0);
        show("empty gdt entry", 0x73);
        show("gdt index 32", 32 << 3 | 3);
        show("gdt index 4000", 4000 << 3 | 3);
        show("ldt entry never set", 20 << 3 | 7);
        for (i = 0; i < sizeof ldtEntries / sizeof ldtEntries[0]; ++i)
            show(ldtEntries[i].what, (i + 1) << 3 | 7);
    }
    return 0;
}
