/* EFLAGS.AC set by POPF: x86 Linux lets user mode set it, and a data access not aligned to its
 * size is then an alignment-check fault, SIGBUS with si_code BUS_ADRALN and no address, the
 * instruction not completed (a 10-byte x87 value aligns to 8). Aligned accesses and byte
 * accesses pass; AC stays set in a signal handler and across sigreturn; POPF of 16 bits leaves
 * it; clearing it ends the checks. qemu-i386 makes no alignment checks, so the expected output
 * is Linux's own (a native i386 run). */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>

/* Bit 18 (0x40000) is set in the pushed flags image, so POPF loads AC while the other flags return
   as they were, and the flags OR computes are discarded. The stack accesses here run under the old
   AC; checking starts only after POPF. */
#define AC_ON "pushfl\n\torl $0x40000,(%%esp)\n\tpopfl\n\t"
/* With AC still set, these stack accesses are checked themselves, so ESP has to be a multiple of 4
   here. */
#define AC_OFF "pushfl\n\tandl $~0x40000,(%%esp)\n\tpopfl\n\t"

/* Aligned to 16, so the offset a case names is also its misalignment: +6 is 2 mod 4, and +4 is 4
   mod 8. */
static uint8_t area[64] __attribute__((aligned(16)));
static sigjmp_buf back;
/* Written in the handler and read after the jump back, hence volatile. */
static volatile int faultSignal, faultCode, faultAc;
static volatile uintptr_t faultAddress;
static volatile uint32_t handlerFlags;

/* Records the fault for report() and leaves by siglongjmp. Returning instead would run the same
   instruction again, with AC restored from the frame, and fault again. */
static void onFault(int signal, siginfo_t* info, void* context)
{
    faultSignal = signal;
    faultCode = info->si_code;
    faultAddress = (uintptr_t)info->si_addr;
    /* This is AC of the interrupted code, taken from its saved flags: 0x40000 >> 18 is 1. */
    faultAc = (((ucontext_t*)context)->uc_mcontext.gregs[REG_EFL] >> 18) & 1;
    /* Back with AC clear: the C library makes unaligned accesses of its own. */
    __asm__ volatile(AC_OFF ::: "cc");
    /* The mask saved by sigsetjmp comes back too, and the CASE that was running continues in its
       else branch. */
    siglongjmp(back, 1);
}

/* Samples the live flags, not the saved ones, to show which AC the handler itself runs with. */
static void onUser(int signal)
{
    (void)signal;
    uint32_t flags;
    __asm__ volatile("pushfl\n\tpopl %0" : "=r"(flags));
    handlerFlags = flags;
}

/* The recorded values belong to the latest fault, so they are printed only when this case faulted. */
static void report(const char* name, int faulted)
{
    if (faulted)
        printf("%-28s fault: signal %d code %d address %#lx, AC %d in the frame\n", name,
               faultSignal, faultCode, (unsigned long)faultAddress, faultAc);
    else
        printf("%-28s ok\n", name);
}

/* A body that faults never reaches its own AC_OFF; onFault clears AC in its place, so report()
   runs with AC clear on both paths. The flag is set only after the jump has landed, so its value
   is well defined. */
#define CASE(name, body)                                                                           \
    do {                                                                                           \
        int faulted = 0;                                                                           \
        if (sigsetjmp(back, 1) == 0) {                                                             \
            body;                                                                                  \
        } else {                                                                                   \
            faulted = 1;                                                                           \
        }                                                                                          \
        report(name, faulted);                                                                     \
    } while (0)

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    /* SIGSEGV shares the handler, so a fault of the other kind is reported with its signal number
       instead of ending the run. */
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGBUS, &action, 0);
    sigaction(SIGSEGV, &action, 0);
    signal(SIGUSR1, onUser);
    uint8_t* p = area;
    uint32_t value = 0;

    /* Address 1 mod 4 for a 4-byte operand. */
    CASE("dword load at +1", __asm__ volatile(AC_ON "movl 1(%1),%0\n\t" AC_OFF : "=&r"(value) : "r"(p) : "cc"));
    CASE("dword load at +4", __asm__ volatile(AC_ON "movl 4(%1),%0\n\t" AC_OFF : "=&r"(value) : "r"(p) : "cc"));
    CASE("word store at +1", __asm__ volatile(AC_ON "movw $1,1(%0)\n\t" AC_OFF : : "r"(p) : "cc", "memory"));
    CASE("word store at +2", __asm__ volatile(AC_ON "movw $1,2(%0)\n\t" AC_OFF : : "r"(p) : "cc", "memory"));
    CASE("byte add at +3", __asm__ volatile(AC_ON "addb $1,3(%0)\n\t" AC_OFF : : "r"(p) : "cc", "memory"));
    /* 6 is even but 2 mod 4, which is not enough for a dword. */
    CASE("dword add at +6", __asm__ volatile(AC_ON "addl $1,6(%0)\n\t" AC_OFF : : "r"(p) : "cc", "memory"));
    /* Dword alignment does not suffice for an 8-byte operand: 4 mod 8 is misaligned. */
    CASE("double load at +4", __asm__ volatile(AC_ON "fldl 4(%0)\n\tfstp %%st(0)\n\t" AC_OFF : : "r"(p) : "cc"));
    CASE("double load at +8", __asm__ volatile(AC_ON "fldl 8(%0)\n\tfstp %%st(0)\n\t" AC_OFF : : "r"(p) : "cc"));
    CASE("extended load at +8", __asm__ volatile(AC_ON "fldt 8(%0)\n\tfstp %%st(0)\n\t" AC_OFF : : "r"(p) : "cc"));
    CASE("extended load at +2", __asm__ volatile(AC_ON "fldt 2(%0)\n\tfstp %%st(0)\n\t" AC_OFF : : "r"(p) : "cc"));
    CASE("status word store at +1", __asm__ volatile(AC_ON "fnstsw 1(%0)\n\t" AC_OFF : : "r"(p) : "cc", "memory"));
    /* ESP is kept in ECX for the path without a fault; on a fault the jump restores it. AC_ON gets
       through on the uneven stack because AC is still clear while POPF reads, and the dword push
       is the first checked access. */
    CASE("push with esp at 2 mod 4",
         __asm__ volatile("movl %%esp,%%ecx\n\tsubl $2,%%esp\n\t" AC_ON "pushl %%eax\n\t" AC_OFF
                          "movl %%ecx,%%esp" : : "a"(0) : "ecx", "cc", "memory"));
    /* Only the source is misaligned: the target at +32 is a multiple of 4. */
    CASE("string move from +1",
         ({
             uint8_t* source = p + 1;
             uint8_t* target = p + 32;
             __asm__ volatile(AC_ON "movsl\n\t" AC_OFF : "+S"(source), "+D"(target) : : "cc", "memory");
         }));
    CASE("string move from +4",
         ({
             uint8_t* source = p + 4;
             uint8_t* target = p + 32;
             __asm__ volatile(AC_ON "movsl\n\t" AC_OFF : "+S"(source), "+D"(target) : : "cc", "memory");
         }));
    CASE("bit test at +1", __asm__ volatile(AC_ON "btl $3,1(%0)\n\t" AC_OFF : : "r"(p) : "cc"));
    /* A register bit offset moves the operand: 40 is one dword plus 8 bits, so the dword at 4 + 4
       = 8 is accessed, which is aligned. */
    CASE("bit test at +4 with offset 40", __asm__ volatile(AC_ON "btl %1,4(%0)\n\t" AC_OFF : : "r"(p), "r"(40) : "cc"));
    /* Here the dword lies at 1 + 4 = 5, still 1 mod 4. */
    CASE("bit test at +1 with offset 40", __asm__ volatile(AC_ON "btsl %1,1(%0)\n\t" AC_OFF : : "r"(p), "r"(40) : "cc", "memory"));
    CASE("locked add at +2", __asm__ volatile(AC_ON "lock addl $1,2(%0)\n\t" AC_OFF : : "r"(p) : "cc", "memory"));
    CASE("exchange at +2", __asm__ volatile(AC_ON "xchgl %%eax,2(%0)\n\t" AC_OFF : : "r"(p), "a"(0) : "cc", "memory"));
    CASE("exchange-add at +2", __asm__ volatile(AC_ON "lock xaddl %%eax,2(%0)\n\t" AC_OFF : : "r"(p), "a"(0) : "cc", "memory"));
    /* A word needs only an even address, so 6 passes where the dword add at +6 does not. */
    CASE("compare-exchange at +6", __asm__ volatile(AC_ON "lock cmpxchgw %%cx,6(%0)\n\t" AC_OFF : : "r"(p), "a"(0), "c"(0) : "cc", "memory"));
    CASE("compare-exchange at +5", __asm__ volatile(AC_ON "lock cmpxchgw %%cx,5(%0)\n\t" AC_OFF : : "r"(p), "a"(0), "c"(0) : "cc", "memory"));
    CASE("compare-exchange 8 at +4",
         __asm__ volatile(AC_ON "cmpxchg8b 4(%0)\n\t" AC_OFF : : "r"(p), "a"(0), "d"(0), "b"(0), "c"(0) : "cc", "memory"));

    /* A handler runs with AC as it was; sigreturn keeps it. */
    uint32_t after;
    __asm__ volatile(AC_ON ::: "cc");
    raise(SIGUSR1);
    /* The flags are sampled before AC_OFF, so they show what sigreturn left behind. */
    __asm__ volatile("pushfl\n\tpopl %0\n\t" AC_OFF : "=r"(after) : : "cc");
    printf("AC in the handler %d, after it %d\n", (handlerFlags >> 18) & 1, (after >> 18) & 1);

    /* POPF of 16 bits leaves AC set. */
    CASE("dword load after popfw",
         __asm__ volatile(AC_ON "pushfw\n\tpopfw\n\tmovl 1(%1),%0\n\t" AC_OFF : "=&r"(value) : "r"(p) : "cc"));
    /* Cleared again, nothing is checked. */
    CASE("dword load with AC clear",
         __asm__ volatile(AC_ON AC_OFF "movl 1(%1),%0\n\t" : "=&r"(value) : "r"(p) : "cc"));
    printf("done\n");
    return 0;
}
