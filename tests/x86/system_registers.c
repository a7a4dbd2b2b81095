/* The system-register stores x86 Linux answers for user mode, cold and hot: SIDT (limit 0, base
 * 0xffff0000), SMSW (CR0 0x80050033; a memory operand takes its low word), STR (0x40) and SLDT (0
 * until the process has an LDT, then 0x50); LLDT and LTR are privileged (SIGSEGV). And
 * modify_ldt's reads: 0 without an LDT, then the descriptors in the CPU's 8-byte form and the
 * count asked (at most the whole table); the default LDT reads as up to 128 zero bytes.
 * qemu-i386 shows its own tables and CR0, a null SLDT, and LDT descriptors without the
 * accessed bit Linux sets. */
#define _GNU_SOURCE
#include <asm/ldt.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static sigjmp_buf back;
static int lastSignal;

static void handler(int signo)
{
    lastSignal = signo;
    siglongjmp(back, 1);
}

static uint32_t smswRegister32(void)
{
    uint32_t value = 0xAAAAAAAA;
    __asm__ volatile("smsw %0" : "+r"(value));
    return value;
}

static uint32_t smswRegister16(void)
{
    uint32_t value = 0xAAAAAAAA;
    __asm__ volatile("smsw %w0" : "+r"(value));
    return value;
}

static uint32_t smswMemory(void)
{
    uint32_t value = 0xAAAAAAAA;
    __asm__ volatile("smsw %0" : "+m"(*(uint16_t*)&value));
    return value;
}

static uint32_t strRegister(void)
{
    uint32_t value = 0xAAAAAAAA;
    __asm__ volatile("str %0" : "+r"(value));
    return value;
}

static uint32_t strMemory(void)
{
    uint32_t value = 0xAAAAAAAA;
    __asm__ volatile("str %0" : "+m"(*(uint16_t*)&value));
    return value;
}

static uint32_t sldtRegister(void)
{
    uint32_t value = 0xAAAAAAAA;
    __asm__ volatile("sldt %0" : "+r"(value));
    return value;
}

static uint32_t sldtMemory(void)
{
    uint32_t value = 0xAAAAAAAA;
    __asm__ volatile("sldt %0" : "+m"(*(uint16_t*)&value));
    return value;
}

static void sidtLong(uint8_t* image) { __asm__ volatile("sidtl %0" : "=m"(*(uint8_t(*)[6])image)); }

typedef uint32_t (*Probe)(void);

/* The value of 100 rounds, or a note when the rounds disagree. */
static void report(const char* name, Probe probe)
{
    uint32_t first = probe();
    int alike = 1;
    for (int round = 1; round < 100; ++round)
        alike += probe() == first;
    printf("%s: %08x, %d of 100 rounds alike\n", name, first, alike);
}

static void storeSystemWords(void)
{
    report("smsw r32", smswRegister32);
    report("smsw r16", smswRegister16);
    report("smsw m16", smswMemory);
    report("str r32", strRegister);
    report("str m16", strMemory);
    report("sldt r32", sldtRegister);
    report("sldt m16", sldtMemory);
}

static void privileged(const char* name, int which)
{
    lastSignal = 0;
    if (sigsetjmp(back, 1) == 0) {
        uint16_t selector = 0;
        if (which == 0)
            __asm__ volatile("lldt %0" : : "r"(selector));
        else
            __asm__ volatile("ltr %0" : : "r"(selector));
    }
    printf("%s: signal %d\n", name, lastSignal);
}

static void dump(const char* name, const uint8_t* bytes, int count)
{
    printf("%s:", name);
    for (int i = 0; i < count; ++i)
        printf("%s%02x", i % 8 == 0 ? " " : "", bytes[i]);
    printf("\n");
}

static long modifyLdt(int function, void* buffer, unsigned long count)
{
    return syscall(SYS_modify_ldt, function, buffer, count);
}

static void writeEntry(int function, unsigned entry, unsigned base, unsigned limit, int flagsForm)
{
    struct user_desc desc;
    memset(&desc, 0, sizeof desc);
    desc.entry_number = entry;
    desc.base_addr = base;
    desc.limit = limit;
    desc.seg_32bit = flagsForm & 1;
    desc.contents = (flagsForm >> 1) & 3;
    desc.read_exec_only = (flagsForm >> 3) & 1;
    desc.limit_in_pages = (flagsForm >> 4) & 1;
    desc.seg_not_present = (flagsForm >> 5) & 1;
    desc.useable = (flagsForm >> 6) & 1;
    printf("write %u (function %d): %ld\n", entry, function, modifyLdt(function, &desc, sizeof desc));
}

static uint8_t table[70000];
static const uint8_t zeroes[70000];

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigaction(SIGSEGV, &action, NULL);
    sigaction(SIGILL, &action, NULL);

    uint8_t image[8];
    memset(image, 0xAA, sizeof image);
    sidtLong(image);
    uint16_t limit;
    uint32_t base;
    memcpy(&limit, image, 2);
    memcpy(&base, image + 2, 4);
    printf("sidtl: limit %04x base %08x, bytes 6-7 %02x%02x\n", limit, base, image[6], image[7]);
    lastSignal = 0;
    if (sigsetjmp(back, 1) == 0)
        __asm__ volatile(".byte 0x0f, 0x01, 0xc9"); /* SIDT's register form */
    printf("sidt register form: signal %d\n", lastSignal);
    privileged("lldt", 0);
    privileged("ltr", 1);

    memset(table, 0xAA, sizeof table);
    printf("read without an LDT: %ld\n", modifyLdt(0, table, 64));
    dump("untouched", table, 8);
    printf("default LDT: %ld\n", modifyLdt(2, table, 200));
    dump("default", table, 136);
    storeSystemWords();

    writeEntry(0x11, 2, 0x12345678, 0xABCDE, 1 | 1 << 4 | 1 << 6); /* 32-bit data, pages, useable */
    writeEntry(1, 3, 0x00400000, 0xFFF, 1 | 2 << 1 | 1 << 3);       /* old form: code, exec only */
    writeEntry(0x11, 1, 0, 0, 0x28);                                /* clears entry 1 */
    writeEntry(0x11, 4, 0x1000, 0x10, 3 << 1);                      /* conforming and present */
    storeSystemWords();

    memset(table, 0xAA, sizeof table);
    printf("read 40: %ld\n", modifyLdt(0, table, 40));
    dump("entries 0-4", table, 40);
    dump("past 40", table + 40, 8);
    memset(table, 0xAA, sizeof table);
    printf("read 29: %ld\n", modifyLdt(0, table, 29));
    dump("entries 0-3", table, 32);
    memset(table, 0xAA, sizeof table);
    long whole = modifyLdt(0, table, sizeof table);
    int zeros = whole > 32 && memcmp(table + 32, zeroes, whole - 32) == 0;
    printf("read %u: %ld, zero after entry 3: %d, byte past: %02x\n", (unsigned)sizeof table, whole,
           zeros, table[whole]);
    printf("read into no memory: %ld\n", modifyLdt(0, (void*)16, 64));
    return 0;
}
