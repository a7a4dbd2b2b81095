/* x86 refuses an instruction longer than 15 bytes with a general-protection fault (SIGSEGV,
 * si_code SI_KERNEL) whatever its prefixes, a LOCK among them included, even before an
 * instruction LOCK may not prefix; 15 bytes run. Each is walked often enough to be translated. */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Executes hand-encoded instructions of 15 and 16 bytes and reports the signal each raises and the
   counter they aim at. CASE saves a return point and runs the bytes; a fault enters onFault, which
   records the signal and jumps back, so the next case can run. Only round 0 prints, while later
   rounds repeat the same bytes. */
static sigjmp_buf back;
static volatile int faultSignal, faultCode;
static uint32_t cell[4];

static void onFault(int signal, siginfo_t* info, void* context)
{
    (void)context;
    faultSignal = signal;
    faultCode = info->si_code;
    /* Returning normally would restart the faulting instruction and fault again without end. */
    siglongjmp(back, 1);
}

/* Twelve one-byte DS prefixes; each case adds bytes to reach its length, as 12 + 3 = 15. */
#define DS12 ".byte 0x3e,0x3e,0x3e,0x3e,0x3e,0x3e,0x3e,0x3e,0x3e,0x3e,0x3e,0x3e\n\t"
/* Needs a variable named round in the caller. ESI holds the address of cell, which the ModRM byte
   0x06 uses as its memory operand. */
#define CASE(name, bytes)                                                                          \
    do {                                                                                           \
        faultSignal = 0;                                                                           \
        if (sigsetjmp(back, 1) == 0)                                                               \
            __asm__ volatile(bytes : : "S"(cell) : "memory", "cc");                                \
        if (round == 0)                                                                            \
            printf("%-30s signal %d code %d cell %u\n", name, faultSignal, faultCode, cell[0]);    \
    } while (0)

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, 0);
    sigaction(SIGILL, &action, 0);
    for (int round = 0; round < 60; ++round) {
        /* The first case raises the counter to 1; refused instructions must leave it there. */
        cell[0] = 0;
        CASE("15 bytes: lock incl", DS12 ".byte 0xf0,0xff,0x06");
        CASE("16 bytes: lock incl", DS12 ".byte 0x3e,0xf0,0xff,0x06");
        CASE("16 bytes: lock first", ".byte 0xf0\n\t" DS12 ".byte 0x3e,0xff,0x06");
        CASE("16 bytes: lock addl imm8", DS12 ".byte 0xf0,0x83,0x06,0x01");
        CASE("16 bytes: lock nop", DS12 ".byte 0x3e,0x3e,0xf0,0x90");
        CASE("16 bytes: addl imm8", DS12 ".byte 0x3e,0x83,0x06,0x01");
        /* Within the length limit, so the fault here comes from LOCK on an instruction that cannot
           take it: SIGILL. */
        CASE("15 bytes: lock nop", DS12 ".byte 0x3e,0xf0,0x90");
    }
    printf("done\n");
    return 0;
}
