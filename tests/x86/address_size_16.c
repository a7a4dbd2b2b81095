/* The address-size prefix (16-bit addressing) and ENTER with a 16-bit operand size. Every
 * 16-bit ModRM form is computed by LEA (the sum cut to 16 bits, BP's forms included); an access
 * through a 16-bit address faults at that address, below the lowest page a program may map;
 * string instructions, REP and JCXZ count with CX and walk SI and DI, XLAT adds AL to BX, a
 * direct offset is 16 bits; ENTER pushes words and changes only BP of the frame pointer. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static sigjmp_buf resume;
static volatile uintptr_t fault_address;

static void on_segv(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    (void)context;
    fault_address = (uintptr_t)info->si_addr;
    siglongjmp(resume, 1);
}

#define LEA16(form, label)                                                                   \
    do {                                                                                     \
        uint32_t out = 0xdeadbeef;                                                           \
        __asm__ volatile("mov $0x12348001, %%ebx\n\tmov $0x5678f00f, %%esi\n\t"              \
                         "mov $0x9abc0ff0, %%edi\n\tpush %%ebp\n\tmov $0xdef07ffe, %%ebp\n\t"  \
                         "addr16 lea " form ", %%eax\n\tpop %%ebp"                            \
                         : "=a"(out)                                                         \
                         : "0"(out)                                                          \
                         : "ebx", "esi", "edi", "memory");                                    \
        printf("lea %-16s %08x\n", label, out);                                              \
    } while (0)

static void leas(void)
{
    LEA16("(%%bx,%%si)", "(%bx,%si)");
    LEA16("(%%bx,%%di)", "(%bx,%di)");
    LEA16("(%%bp,%%si)", "(%bp,%si)");
    LEA16("(%%bp,%%di)", "(%bp,%di)");
    LEA16("(%%si)", "(%si)");
    LEA16("(%%di)", "(%di)");
    LEA16("0x1234", "0x1234");
    LEA16("(%%bx)", "(%bx)");
    LEA16("-3(%%bx,%%si)", "-3(%bx,%si)");
    LEA16("0x7f(%%bp,%%di)", "0x7f(%bp,%di)");
    LEA16("-0x80(%%si)", "-0x80(%si)");
    LEA16("0x8000(%%di)", "0x8000(%di)");
    LEA16("0x7fff(%%bp)", "0x7fff(%bp)");
    LEA16("-2(%%bx)", "-2(%bx)");
    LEA16("0xffff(%%bx,%%di)", "0xffff(%bx,%di)");
}

static void access16(void)
{
    struct sigaction action;
    uint32_t value = 0;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_segv;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, NULL);
    if (sigsetjmp(resume, 1) == 0) {
        __asm__ volatile("mov $0x00011230, %%ebx\n\tmov $0x10, %%esi\n\t"
                         "addr16 mov 4(%%bx,%%si), %%eax"
                         : "=a"(value)
                         :
                         : "ebx", "esi", "memory");
        printf("access: read %08x\n", value);
    } else {
        printf("access: SIGSEGV at %08lx\n", (unsigned long)fault_address);
    }
}

/* One access through a 16-bit address, reported as the address it faults at. */
#define FAULT16(label, ...)                                                                   \
    do {                                                                                     \
        if (sigsetjmp(resume, 1) == 0) {                                                     \
            __asm__ volatile(__VA_ARGS__);                                                   \
            printf("%-22s no fault\n", label);                                               \
        } else {                                                                             \
            printf("%-22s SIGSEGV at %08lx\n", label, (unsigned long)fault_address);        \
        }                                                                                    \
    } while (0)

/* The string registers, the count of REP and JCXZ, XLAT's base and direct offsets follow the
 * address size: SI, DI, CX and BX with the prefix. */
static void registers16(void)
{
    static char source[16] = "abcdefgh", target[16];
    uint32_t ecx = 0x10000, esi = (uint32_t)source, edi = (uint32_t)target;
    __asm__ volatile("addr16 rep movsb" : "+c"(ecx), "+S"(esi), "+D"(edi) : : "memory");
    printf("addr16 rep movsb, CX 0: ecx %08x, esi moved %d, edi moved %d, copied %d\n", ecx,
           (int)(esi - (uint32_t)source), (int)(edi - (uint32_t)target), target[0] != 0);
    uint32_t taken = 0;
    __asm__ volatile("mov $0x10000, %%ecx\n\taddr16 jecxz 1f\n\tjmp 2f\n1:\tmov $1, %0\n2:"
                     : "+r"(taken) : : "ecx");
    printf("addr16 jcxz with ECX 0x10000: %s\n", taken ? "taken" : "not taken");
    FAULT16("addr16 movsb", "mov $0x11230, %%esi\n\tmov %0, %%edi\n\taddr16 movsb"
            : : "r"(target) : "esi", "edi", "memory");
    FAULT16("addr16 stosb", "mov $0x14560, %%edi\n\taddr16 stosb" : : "a"(0) : "edi", "memory");
    FAULT16("addr16 lodsl", "mov $0x17890, %%esi\n\taddr16 lodsl" : : : "eax", "esi", "memory");
    FAULT16("addr16 xlat", "mov $0x12000, %%ebx\n\tmov $5, %%al\n\taddr16 xlat"
            : : : "eax", "ebx", "memory");
    FAULT16("addr16 moffs", ".byte 0x67, 0xa1, 0x40, 0x12" : : : "eax", "memory");
}

static void enters(void)
{
    uint32_t esp_before, esp_after, ebp_after, word0, word1, word2;
    /* level 0: one word pushed, BP = SP after it, 8 bytes reserved. */
    __asm__ volatile("push %%ebp\n\tmov $0x1111abcd, %%ebp\n\tmov %%esp, %0\n\t"
                     "enterw $8, $0\n\tmov %%esp, %1\n\tmov %%ebp, %2\n\t"
                     "movzwl 8(%%esp), %3\n\t"
                     "mov %0, %%esp\n\tpop %%ebp"
                     : "=&r"(esp_before), "=&r"(esp_after), "=&r"(ebp_after), "=&r"(word0)
                     :
                     : "memory");
    printf("enterw 8,0: esp -%u, bp %s, high half %04x, pushed %04x\n", esp_before - esp_after,
           (ebp_after & 0xffff) == ((esp_after + 8) & 0xffff) ? "right" : "wrong",
           ebp_after >> 16, word0);
    /* level 2: the old BP, one word copied from the old frame, the new frame's own. */
    __asm__ volatile("push %%ebp\n\tmov %%esp, %0\n\tsub $64, %%esp\n\t"
                     "movw $0x7777, 28(%%esp)\n\t"
                     "lea 30(%%esp), %%ebp\n\t"
                     "enterw $4, $2\n\tmov %%esp, %1\n\tmov %%ebp, %2\n\t"
                     "movzwl 4(%%esp), %3\n\tmovzwl 6(%%esp), %4\n\tmovzwl 8(%%esp), %5\n\t"
                     "mov %0, %%esp\n\tpop %%ebp"
                     : "=&r"(esp_before), "=&r"(esp_after), "=&r"(ebp_after), "=&r"(word0),
                       "=&r"(word1), "=&r"(word2)
                     :
                     : "memory");
    printf("enterw 4,2: esp -%u, copied %04x, frame %s, old bp %s\n",
           esp_before - esp_after, word1,
           word0 == ((esp_after + 4 + 4) & 0xffff) ? "right" : "wrong",
           word2 == ((esp_before - 64 + 30) & 0xffff) ? "right" : "wrong");
    (void)ebp_after;
}

int main(void)
{
    leas();
    access16();
    registers16();
    enters();
    return 0;
}
