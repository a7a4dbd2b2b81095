/* Accesses through FS and GS that x86 refuses: the null selector, an offset range past a
 * segment's limit (a 256-byte LDT segment, a 256-byte TLS segment from set_thread_area, a range
 * that wraps past 4 GB), the range at or below the limit of an expand-down segment, and a write
 * to a read-only segment. Each is a general-protection fault: SIGSEGV with si_code SI_KERNEL
 * (128) and no address, the faulting instruction not completed. The accesses x86 allows through
 * the same segments read and write the right bytes, the checks go on in a signal handler and
 * after a sigreturn that puts the segment back, and a 4 GB segment loaded again is unchecked.
 * qemu-i386 makes none of these checks, so the expected output is Linux's own. */
#define _GNU_SOURCE
#include <asm/ldt.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

static uint8_t area[8192] __attribute__((aligned(4096)));
static sigjmp_buf back;
static volatile int faultSignal, faultCode;
static volatile uintptr_t faultAddress;
static volatile uint32_t handlerRead;
static volatile int inHandlerRead;

static unsigned savedGs;

static void onFault(int signal, siginfo_t* info, void* context)
{
    (void)context;
    /* The C library reaches its thread data through GS, which a case may have changed. */
    __asm__ volatile("mov %0,%%gs" : : "r"(savedGs));
    faultSignal = signal;
    faultCode = info->si_code;
    faultAddress = (uintptr_t)info->si_addr;
    siglongjmp(back, 1);
}

/* A read through FS inside a handler: FS is what the interrupted code left in it. */
static void onUser(int signal, siginfo_t* info, void* context)
{
    (void)signal;
    (void)info;
    (void)context;
    uint32_t value;
    inHandlerRead = 1;
    __asm__ volatile("movl %%fs:0x100,%0" : "=r"(value));
    inHandlerRead = 0;
    handlerRead = value;
}

static int setLdt(int entry, uint32_t base, uint32_t limit, int contents, int readOnly, int pages)
{
    struct user_desc d;
    memset(&d, 0, sizeof d);
    d.entry_number = entry;
    d.base_addr = base;
    d.limit = limit;
    d.seg_32bit = 1;
    d.contents = contents;
    d.read_exec_only = readOnly;
    d.limit_in_pages = pages;
    d.useable = 1;
    return (int)syscall(SYS_modify_ldt, 1, &d, sizeof d);
}

static unsigned ldtSelector(int entry) { return (unsigned)entry << 3 | 7; }

static void loadFs(unsigned selector) { __asm__ volatile("mov %0,%%fs" : : "r"(selector)); }
static void loadGs(unsigned selector) { __asm__ volatile("mov %0,%%gs" : : "r"(selector)); }

static void report(const char* name, int faulted, uint32_t value)
{
    if (faulted)
        printf("%-34s fault: signal %d code %d address %#lx\n", name, faultSignal, faultCode,
               (unsigned long)faultAddress);
    else
        printf("%-34s ok: %#x\n", name, value);
}

/* Each case loads its selector, then makes one access; a fault leaves `value` as it was. */
#define CASE(name, selector, body)                                                                 \
    do {                                                                                           \
        uint32_t value = 0xDEADBEEF;                                                               \
        int faulted = 0;                                                                           \
        if (sigsetjmp(back, 1) == 0) {                                                             \
            loadFs(selector);                                                                      \
            body;                                                                                  \
        } else {                                                                                   \
            faulted = 1;                                                                           \
        }                                                                                          \
        report(name, faulted, value);                                                              \
    } while (0)

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, 0);
    sigaction(SIGBUS, &action, 0);
    action.sa_sigaction = onUser;
    sigaction(SIGUSR1, &action, 0);
    __asm__ volatile("mov %%gs,%0" : "=r"(savedGs));
    for (unsigned i = 0; i < sizeof area; ++i)
        area[i] = (uint8_t)(i * 7 + 1);
    const uint32_t base = (uint32_t)(uintptr_t)area;

    /* The null selector: every access faults, a load as a store. */
    CASE("null fs load", 0, __asm__ volatile("movl %%fs:0x10,%0" : "+r"(value)));
    CASE("null fs store", 0, __asm__ volatile("movl $1,%%fs:0x10" : : : "memory"));
    CASE("null fs byte add", 0, __asm__ volatile("addb $1,%%fs:0x10" : : : "memory"));

    /* A 256-byte LDT segment over area: offsets 0 to 0xFF. */
    printf("modify_ldt %d\n", setLdt(0, base, 0xFF, 0, 0, 0));
    const unsigned small = ldtSelector(0);
    CASE("small dword at 0xfc", small, __asm__ volatile("movl %%fs:0xfc,%0" : "+r"(value)));
    CASE("small dword at 0xfd", small, __asm__ volatile("movl %%fs:0xfd,%0" : "+r"(value)));
    CASE("small byte at 0xff", small, __asm__ volatile("movzbl %%fs:0xff,%0" : "+r"(value)));
    CASE("small byte at 0x100", small, __asm__ volatile("movzbl %%fs:0x100,%0" : "+r"(value)));
    CASE("small word store at 0xff", small, __asm__ volatile("movw $0x5555,%%fs:0xff" : : : "memory"));
    CASE("small word store at 0xfe", small, ({
             __asm__ volatile("movw $0x5555,%%fs:0xfe" : : : "memory");
             value = area[0xfe] | area[0xff] << 8;
         }));
    CASE("small byte at 0xffffffff", small, __asm__ volatile("movzbl %%fs:0xffffffff,%0" : "+r"(value)));
    CASE("small indexed 0x80+0x80", small, ({
             uint32_t index = 0x80;
             __asm__ volatile("movzbl %%fs:0x80(%1),%0" : "+r"(value) : "r"(index));
         }));
    CASE("small indexed 0x80+0x7f", small, ({
             uint32_t index = 0x7F;
             __asm__ volatile("movzbl %%fs:0x80(%1),%0" : "+r"(value) : "r"(index));
         }));
    CASE("small string lods at 0xfe", small, ({
             uint32_t source = 0xFE;
             __asm__ volatile("fs lodsw" : "+a"(value), "+S"(source));
             value &= 0xFFFF;
         }));
    CASE("small string lods at 0xff", small, ({
             uint32_t source = 0xFF;
             __asm__ volatile("fs lodsw" : "+a"(value), "+S"(source));
         }));
    CASE("small push from 0x100", small, ({
             __asm__ volatile("pushl %%fs:0x100\n\tpopl %0" : "+r"(value));
         }));

    /* The same limit through GS. */
    CASE("small through gs at 0x1000", 0, ({
             loadGs(small);
             __asm__ volatile("movl $1,%%gs:0x1000" : : : "memory");
             loadGs(savedGs);
         }));
    loadGs(savedGs);

    /* Expand-down: offsets above the limit, to 4 GB. */
    printf("modify_ldt %d\n", setLdt(1, base - 0x100, 0xFF, 1, 0, 0));
    CASE("down dword at 0x100", ldtSelector(1), __asm__ volatile("movl %%fs:0x100,%0" : "+r"(value)));
    CASE("down byte at 0xff", ldtSelector(1), __asm__ volatile("movzbl %%fs:0xff,%0" : "+r"(value)));

    /* Read-only data: loads pass, stores fault. */
    printf("modify_ldt %d\n", setLdt(2, base, 0xFFFFF, 0, 1, 1));
    CASE("read-only load", ldtSelector(2), __asm__ volatile("movl %%fs:8,%0" : "+r"(value)));
    CASE("read-only store", ldtSelector(2), __asm__ volatile("movl $2,%%fs:8" : : : "memory"));

    /* A TLS entry of 256 bytes, loaded into FS. */
    struct user_desc tls;
    memset(&tls, 0, sizeof tls);
    tls.entry_number = (unsigned)-1;
    tls.base_addr = base + 0x1000;
    tls.limit = 0xFF;
    tls.seg_32bit = 1;
    tls.useable = 1;
    int made = (int)syscall(SYS_set_thread_area, &tls);
    printf("set_thread_area %d\n", made);
    const unsigned tlsSelector = tls.entry_number << 3 | 3;
    CASE("tls byte at 0xff", tlsSelector, __asm__ volatile("movzbl %%fs:0xff,%0" : "+r"(value)));
    CASE("tls byte at 0x100", tlsSelector, __asm__ volatile("movzbl %%fs:0x100,%0" : "+r"(value)));

    /* In a handler FS keeps its segment and its checks. */
    CASE("handler read at 0x100", small, ({
             raise(SIGUSR1);
             value = handlerRead;
         }));
    printf("fault inside handler: %d\n", inHandlerRead);
    inHandlerRead = 0;

    /* A 4 GB segment loaded again is unchecked: GS's TLS selector through FS. */
    CASE("4 GB segment at 0x100000", savedGs, ({
             __asm__ volatile("movl %%fs:0,%0" : "=r"(value));
             value = value != 0;
         }));
    loadFs(0);
    printf("done\n");
    return 0;
}
