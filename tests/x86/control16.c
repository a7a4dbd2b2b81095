/* Control transfers and stack forms with a 16-bit operand size (0x66) or address size (0x67) in
 * flat 32-bit code: a new IP is cut to 16 bits and zero-extended (RET, CALL, JMP, Jcc, LOOP,
 * JCXZ, IRET), words are pushed and popped (LEAVE, ENTER, segment registers, POPF, IRET), and
 * LOOP and JCXZ count with CX under 0x67. Each case is machine code at a known address that
 * ends on an INT3: a page at 0x1000..0xffff full of INT3 catches any cut IP, and the trap
 * reports where it stopped and what the registers and stack hold there. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

#define LOW_BASE 0x1000u
#define LOW_END 0x10000u
#define CODE_BASE 0x20000000u
#define STACK_BASE 0x30000000u
#define STACK_TOP (STACK_BASE + 0x800u)

struct controlCase {
    const char* name;
    unsigned codeOffset; /* where the case's code starts above CODE_BASE */
    uint32_t ecx, ebp, eflags;
    uint32_t stack[4]; /* what ESP points at, lowest first */
    unsigned char code[16];
    unsigned length;
};

#define CODE(...) {__VA_ARGS__}, sizeof((unsigned char[]){__VA_ARGS__})

static const struct controlCase cases[] = {
    /* Returns pop a 16-bit IP. */
    {"ret 66 c3", 0x0100, 0, 0, 0, {0xabcd4321, 0x11112222}, CODE(0x66, 0xc3)},
    {"ret 66 c2 iw", 0x0200, 0, 0, 0, {0xabcd5432, 0x11112222}, CODE(0x66, 0xc2, 0x06, 0x00)},
    {"ret 66 c3 high ip", 0x0300, 0, 0, 0, {0x0000f123}, CODE(0x66, 0xc3)},
    /* Calls and jumps: the IP after the instruction plus the displacement, cut to 16 bits. */
    {"call 66 e8 cw", 0x1234, 0, 0, 0, {0}, CODE(0x66, 0xe8, 0x00, 0x30)},
    {"call 66 e8 wraps", 0xf000, 0, 0, 0, {0}, CODE(0x66, 0xe8, 0x00, 0x20)},
    {"jmp 66 e9 cw", 0x2345, 0, 0, 0, {0}, CODE(0x66, 0xe9, 0x00, 0xc0)},
    {"jmp 66 eb cb", 0x3456, 0, 0, 0, {0}, CODE(0x66, 0xeb, 0x10)},
    {"jmp 66 eb back", 0x4567, 0, 0, 0, {0}, CODE(0x66, 0xeb, 0xf0)},
    {"jmp 66 ff /4", 0x0400, 0x7777abcd, 0, 0, {0}, CODE(0x66, 0xff, 0xe1)},
    {"call 66 ff /2", 0x0500, 0x1234abcd, 0, 0, {0}, CODE(0x66, 0xff, 0xd1)},
    {"jz 66 74 taken", 0x5678, 0, 0, 0x40, {0}, CODE(0x66, 0x74, 0x20)},
    {"jz 66 74 not taken", 0x6789, 0, 0, 0, {0}, CODE(0x66, 0x74, 0x20)},
    {"jnz 66 0f 85 cw", 0x789a, 0, 0, 0, {0}, CODE(0x66, 0x0f, 0x85, 0x00, 0x01)},
    {"jz 66 0f 84 not taken", 0x89ab, 0, 0, 0, {0}, CODE(0x66, 0x0f, 0x84, 0x00, 0x01)},
    /* LOOP and JCXZ: 0x66 cuts the IP, 0x67 counts with CX. */
    {"loop 66 e2", 0x1100, 0x00010002, 0, 0, {0}, CODE(0x66, 0xe2, 0x08)},
    {"loop 67 e2 cx ends", 0x1200, 0x00010001, 0, 0, {0}, CODE(0x67, 0xe2, 0x08)},
    {"loop e2 ecx goes on", 0x1300, 0x00010001, 0, 0, {0}, CODE(0xe2, 0x08)},
    {"loop 67 e2 cx wraps", 0x1400, 0x00030000, 0, 0, {0}, CODE(0x67, 0xe2, 0x08)},
    {"loope 66 67 e1", 0x1500, 0x00050003, 0, 0x40, {0}, CODE(0x66, 0x67, 0xe1, 0x08)},
    {"loopne 67 e0", 0x1600, 0x00050003, 0, 0, {0}, CODE(0x67, 0xe0, 0x08)},
    {"jcxz 67 e3 taken", 0x1700, 0x00010000, 0, 0, {0}, CODE(0x67, 0xe3, 0x08)},
    {"jecxz e3 not taken", 0x1800, 0x00010000, 0, 0, {0}, CODE(0xe3, 0x08)},
    {"jecxz 66 e3 taken", 0x1900, 0, 0, 0, {0}, CODE(0x66, 0xe3, 0x08)},
    {"jcxz 66 67 e3 taken", 0x1a00, 0x12340000, 0, 0, {0}, CODE(0x66, 0x67, 0xe3, 0x08)},
    /* LEAVE and ENTER move word frames: BP changes, the top of EBP stays. */
    {"leave 66 c9", 0x0600, 0, STACK_TOP - 0x20, 0, {0}, CODE(0x66, 0xc9, 0xcc)},
    {"enter 66 c8 0", 0x0700, 0, 0x5555aaaa, 0, {0}, CODE(0x66, 0xc8, 0x08, 0x00, 0x00, 0xcc)},
    {"enter 66 c8 1", 0x0800, 0, STACK_TOP + 0x40, 0, {0}, CODE(0x66, 0xc8, 0x04, 0x00, 0x01, 0xcc)},
    {"enter 66 c8 3", 0x0900, 0, STACK_TOP + 0x40, 0, {0}, CODE(0x66, 0xc8, 0x04, 0x00, 0x03, 0xcc)},
    /* Segment registers: a word each with 0x66, ESP moves by 2. */
    {"push 66 1e ds", 0x0a00, 0, 0, 0, {0}, CODE(0x66, 0x1e, 0xcc)},
    {"push 66 06 es", 0x0a40, 0, 0, 0, {0}, CODE(0x66, 0x06, 0xcc)},
    {"push 66 16 ss", 0x0a80, 0, 0, 0, {0}, CODE(0x66, 0x16, 0xcc)},
    {"push 66 0e cs", 0x0ac0, 0, 0, 0, {0}, CODE(0x66, 0x0e, 0xcc)},
    {"push 66 0f a0 fs", 0x0b00, 0, 0, 0, {0}, CODE(0x66, 0x0f, 0xa0, 0xcc)},

    {"push 1e ds", 0x0b80, 0, 0, 0, {0}, CODE(0x1e, 0xcc)},
    {"push 0f a0 fs", 0x0bc0, 0, 0, 0, {0}, CODE(0x0f, 0xa0, 0xcc)},
    {"pop 66 1f ds", 0x0c00, 0, 0, 0, {0x0000002b}, CODE(0x66, 0x1e, 0x66, 0x1f, 0xcc)},
    {"pop 66 07 es", 0x0c40, 0, 0, 0, {0}, CODE(0x66, 0x06, 0x66, 0x07, 0xcc)},
    {"pop 66 0f a1 fs", 0x0c80, 0, 0, 0, {0}, CODE(0x66, 0x0f, 0xa0, 0x66, 0x0f, 0xa1, 0xcc)},
    {"pop 0f a1 fs", 0x0cc0, 0, 0, 0, {0}, CODE(0x0f, 0xa0, 0x0f, 0xa1, 0xcc)},
    {"pop 66 17 ss", 0x0d00, 0, 0, 0, {0}, CODE(0x66, 0x16, 0x66, 0x17, 0xcc)},
    /* POPF and PUSHF with words: the top half of EFLAGS (ID here) stays. */
    {"popf 66 9d", 0x0e00, 0, 0, 0x200000, {0xffff08d5}, CODE(0x66, 0x9d, 0xcc)},
    {"popf 9d", 0x0e80, 0, 0, 0x200000, {0x000008d5}, CODE(0x9d, 0xcc)},
    {"pushf 66 9c", 0x0e40, 0, 0, 0x2008c5, {0}, CODE(0x66, 0x9c, 0xcc)},
    /* IRET with words: IP, CS and FLAGS, the IP zero-extended and the top half of EFLAGS kept. */
    {"iret 66 cf", 0x0f00, 0, 0, 0x200000, {0x00236543, 0xffff0801}, CODE(0x66, 0xcf)},
    {"iret cf", 0x0f40, 0, 0, 0x200000, {0x00007654, 0x00000023, 0x00000845}, CODE(0xcf)},
};

static jmp_buf resume;
static volatile uint32_t trapEip, trapEsp, trapEbp, trapEcx, trapEflags, trapSignal;

static void onTrap(int signo, siginfo_t* info, void* context)
{
    (void)info;
    const ucontext_t* uc = context;
    trapSignal = signo;
    trapEip = uc->uc_mcontext.gregs[REG_EIP];
    trapEsp = uc->uc_mcontext.gregs[REG_ESP];
    trapEbp = uc->uc_mcontext.gregs[REG_EBP];
    trapEcx = uc->uc_mcontext.gregs[REG_ECX];
    trapEflags = uc->uc_mcontext.gregs[REG_EFL];
    longjmp(resume, 1);
}

static unsigned char* emit(unsigned char* at, unsigned char opcode, uint32_t value)
{
    *at++ = opcode;
    memcpy(at, &value, 4);
    return at + 4;
}

static void runCase(const struct controlCase* c)
{
    unsigned char* code = (unsigned char*)(uintptr_t)(CODE_BASE + c->codeOffset);
    uint32_t* stack = (uint32_t*)(uintptr_t)STACK_BASE;
    for (unsigned i = 0; i < 0x1000 / 4; ++i)
        stack[i] = 0xeeee0000u + i;
    /* Below the top, where pushes go, zeros: a dword push of a segment register may write
       the selector alone or zero-extend it, and either leaves the same bytes there. */
    memset((void*)(uintptr_t)(STACK_TOP - 8), 0, 8);
    memcpy((void*)(uintptr_t)STACK_TOP, c->stack, sizeof c->stack);
    /* Registers first, then the case: the case's bytes end where the prologue ends. */
    unsigned char* at = code - 32;
    at = emit(at, 0x68, c->eflags | 0x202);        /* push flags */
    *at++ = 0x9d;                                 /* popf */
    at = emit(at, 0xb9, c->ecx);                  /* mov ecx */
    at = emit(at, 0xbd, c->ebp);                  /* mov ebp */
    at = emit(at, 0xbc, STACK_TOP);               /* mov esp */
    while (at < code)
        *at++ = 0x90;
    memcpy(code, c->code, c->length);
    code[c->length] = 0xcc;
    if (setjmp(resume) == 0) {
        void (*start)(void) = (void (*)(void))(code - 32);
        __asm__ volatile("jmp *%0" : : "r"(start) : "memory");
    }
    uint32_t eip = trapSignal == SIGTRAP ? trapEip - 1 : trapEip;
    printf("%-22s %s ", c->name, trapSignal == SIGTRAP ? "trap" : trapSignal == SIGSEGV ? "segv" : "ill ");
    if (eip >= CODE_BASE)
        printf("stop code+%04x", eip - CODE_BASE);
    else
        printf("stop %08x     ", eip);
    printf(" esp %+4d ebp %08x ecx %08x fl %06x |", (int)(trapEsp - STACK_TOP), trapEbp, trapEcx,
           trapEflags & 0x2008d5);
    uint16_t words[8];
    memcpy(words, (void*)(uintptr_t)(STACK_TOP - 8), sizeof words);
    for (int i = 0; i < 8; ++i)
        printf(" %04x", words[i]);
    printf("\n");
    /* Code pages are rewritten case by case: clear this one again. */
    memset(code - 32, 0xcc, 32 + c->length + 1);
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    void* low = mmap((void*)(uintptr_t)LOW_BASE, LOW_END - LOW_BASE,
                     PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                     -1, 0);
    void* code = mmap((void*)(uintptr_t)CODE_BASE, 0x10000, PROT_READ | PROT_WRITE | PROT_EXEC,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    void* stack = mmap((void*)(uintptr_t)STACK_BASE, 0x1000, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (low == MAP_FAILED || code == MAP_FAILED || stack == MAP_FAILED) {
        printf("mmap failed\n");
        return 1;
    }
    memset(low, 0xcc, LOW_END - LOW_BASE);
    memset(code, 0xcc, 0x10000);
    static char altStack[65536];
    stack_t alt = {.ss_sp = altStack, .ss_size = sizeof altStack, .ss_flags = 0};
    sigaltstack(&alt, NULL);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onTrap;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigaction(SIGTRAP, &action, NULL);
    sigaction(SIGSEGV, &action, NULL);
    sigaction(SIGILL, &action, NULL);
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        runCase(&cases[i]);
    return 0;
}
