/* Instructions whose memory access does not depend on their result: a compare-exchange that
 * fails still writes the old value back, a conditional move reads its source whatever the
 * condition, a bit set that finds the bit set still writes, and an ALU operation that leaves
 * the value as it was still stores it. On a read-only or unmapped page each of them faults,
 * and leaves its registers as they were. Each case runs cold and then often enough to be
 * translated, and prints what the handler saw once. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <unistd.h>

static sigjmp_buf back;
static volatile int seenSignal, seenCode;
static volatile uintptr_t seenAddress;
static volatile uint32_t seenEax;

static void handler(int signo, siginfo_t* info, void* context)
{
    seenEax = ((ucontext_t*)context)->uc_mcontext.gregs[REG_EAX];
    seenSignal = signo;
    seenCode = info->si_code;
    seenAddress = (uintptr_t)info->si_addr;
    siglongjmp(back, 1);
}

/* Each case gets the page (read-only or unmapped) and returns EAX after the instruction; the
 * registers it sets are chosen so that they differ from what the instruction would load. */
typedef uint32_t (*Case)(void* page);

#define CASE(name, setup, insn, ...)                                                           \
    static uint32_t name(void* page)                                                           \
    {                                                                                          \
        uint32_t eax = 0x11223344;                                                             \
        __asm__ volatile(setup "\n\t" insn : "+a"(eax) : "r"(page) : "memory", "cc", ##__VA_ARGS__); \
        return eax;                                                                            \
    }

/* The page holds 0x5a in every byte: EAX 0x11223344 never equals it. */
CASE(cmpxchg8_fails, "mov $0x77, %%cl", "cmpxchgb %%cl, 8(%1)", "ecx")
CASE(cmpxchg16_fails, "mov $0x7777, %%cx", "cmpxchgw %%cx, 8(%1)", "ecx")
CASE(cmpxchg32_fails, "mov $0x77777777, %%ecx", "cmpxchgl %%ecx, 8(%1)", "ecx")
CASE(lock_cmpxchg32_fails, "mov $0x77777777, %%ecx", "lock cmpxchgl %%ecx, 8(%1)", "ecx")
CASE(cmpxchg8b_fails, "mov $1, %%ebx\n\tmov $2, %%ecx\n\tmov $3, %%edx", "cmpxchg8b 8(%1)", "ebx",
     "ecx", "edx")
CASE(lock_cmpxchg8b_fails, "mov $1, %%ebx\n\tmov $2, %%ecx\n\tmov $3, %%edx", "lock cmpxchg8b 8(%1)",
     "ebx", "ecx", "edx")
CASE(xadd_zero, "xor %%ecx, %%ecx", "xaddl %%ecx, 8(%1)\n\tmov %%ecx, %%eax", "ecx")
CASE(bts_bit_set, "mov $3, %%ecx", "btsl %%ecx, 8(%1)\n\tsetc %%al", "ecx")
CASE(btr_bit_clear, "", "btrw $0, 8(%1)\n\tsetc %%al")
CASE(btc_immediate, "", "lock btcl $5, 8(%1)\n\tsetc %%al")
CASE(or_zero, "", "orl $0, 8(%1)\n\tsetz %%al")
CASE(and_all_ones, "", "andb $0xff, 8(%1)\n\tsetz %%al")
CASE(add_zero_register, "xor %%ecx, %%ecx", "addw %%cx, 8(%1)\n\tsetz %%al", "ecx")
CASE(shift_zero_count, "xor %%ecx, %%ecx", "shll %%cl, 8(%1)", "ecx")
CASE(rotate_full_count, "mov $32, %%ecx", "roll %%cl, 8(%1)", "ecx")
CASE(xchg_same, "mov $0x5a5a5a5a, %%eax", "xchgl %%eax, 8(%1)")
CASE(setcc_same, "cmp %%eax, %%eax", "setne 8(%1)")
CASE(cmov_false_32, "cmp %%eax, %%eax", "cmovnel 8(%1), %%eax")
CASE(cmov_false_16, "cmp %%eax, %%eax", "cmovnew 8(%1), %%ax")
CASE(cmov_true_32, "cmp %%eax, %%eax", "cmovel 8(%1), %%eax")
CASE(bt_read_only, "mov $3, %%ecx", "btl %%ecx, 8(%1)\n\tsetc %%al", "ecx")
CASE(cmp_read_only, "", "cmpl $0x5a5a5a5a, 8(%1)\n\tsetz %%al")
CASE(rep_movs_zero_count, "push %%esi\n\tpush %%edi\n\tmov %1, %%esi\n\tmov %1, %%edi\n\txor %%ecx, %%ecx",
     "rep movsb\n\tpop %%edi\n\tpop %%esi", "ecx")
CASE(rep_stos_zero_count, "push %%edi\n\tmov %1, %%edi\n\txor %%ecx, %%ecx", "rep stosl\n\tpop %%edi", "ecx")

static const struct {
    const char* name;
    Case run;
} cases[] = {
    {"cmpxchg8_fails", cmpxchg8_fails},
    {"cmpxchg16_fails", cmpxchg16_fails},
    {"cmpxchg32_fails", cmpxchg32_fails},
    {"lock_cmpxchg32_fails", lock_cmpxchg32_fails},
    {"cmpxchg8b_fails", cmpxchg8b_fails},
    {"lock_cmpxchg8b_fails", lock_cmpxchg8b_fails},
    {"xadd_zero", xadd_zero},
    {"bts_bit_set", bts_bit_set},
    {"btr_bit_clear", btr_bit_clear},
    {"btc_immediate", btc_immediate},
    {"or_zero", or_zero},
    {"and_all_ones", and_all_ones},
    {"add_zero_register", add_zero_register},
    {"shift_zero_count", shift_zero_count},
    {"rotate_full_count", rotate_full_count},
    {"xchg_same", xchg_same},
    {"setcc_same", setcc_same},
    {"cmov_false_32", cmov_false_32},
    {"cmov_false_16", cmov_false_16},
    {"cmov_true_32", cmov_true_32},
    {"bt_read_only", bt_read_only},
    {"cmp_read_only", cmp_read_only},
    {"rep_movs_zero_count", rep_movs_zero_count},
    {"rep_stos_zero_count", rep_stos_zero_count},
};

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, 0);
    sigaction(SIGBUS, &action, 0);
    long pageSize = sysconf(_SC_PAGESIZE);
    char* readOnly = mmap(0, pageSize * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (readOnly == MAP_FAILED)
        return 1;
    memset(readOnly, 0x5a, pageSize);
    mprotect(readOnly, pageSize, PROT_READ);
    char* unmapped = readOnly + pageSize;
    munmap(unmapped, pageSize);
    const int rounds = 40;
    for (unsigned k = 0; k < sizeof cases / sizeof cases[0]; k++) {
        char* pages[2] = {readOnly, unmapped};
        for (int p = 0; p < 2; p++) {
            int faults = 0, firstSignal = 0, firstCode = 0, addressRight = 1;
            uint32_t eax = 0, faultEax = 0;
            for (int round = 0; round < rounds; round++) {
                seenSignal = 0;
                if (sigsetjmp(back, 1) == 0) {
                    eax = cases[k].run(pages[p]);
                    continue;
                }
                if (!faults++) {
                    firstSignal = seenSignal;
                    firstCode = seenCode;
                    faultEax = seenEax;
                }
                addressRight &= seenAddress == (uintptr_t)pages[p] + 8 ||
                                (seenAddress == (uintptr_t)pages[p] && strstr(cases[k].name, "zero_count"));
            }
            printf("%-22s %-9s faults %3d/%d", cases[k].name, p ? "unmapped" : "read-only", faults, rounds);
            if (faults)
                printf(" signal %d code %d address %s eax at fault %08x", firstSignal, firstCode,
                       addressRight ? "right" : "WRONG", faultEax);
            if (faults < rounds)
                printf(" eax %08x", eax);
            printf("\n");
        }
    }
    for (int k = 0; k < pageSize; k++)
        if (readOnly[k] != 0x5a) {
            printf("read-only page changed at %d\n", k);
            return 1;
        }
    return 0;
}
