/* Faults caught by an SA_SIGINFO handler: what the handler sees (signal, code, address, the
 * faulting EIP, the registers and ESP set just before, the page-fault error code and the
 * arithmetic flags), each fault once cold and then many times in a hot loop. With the argument "worker"
 * the faults happen in a second thread while the first waits for it. */
#define _GNU_SOURCE
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <unistd.h>

#define DECLARE(name) void fault_##name(void* argument); extern char fault_##name##_at[];
DECLARE(null_write)
DECLARE(unmapped_load)
DECLARE(readonly_store)
DECLARE(div8)
DECLARE(idiv8)
DECLARE(div16)
DECLARE(idiv16)
DECLARE(div32)
DECLARE(idiv32)
DECLARE(ud2)
DECLARE(int3)
DECLARE(unmapped_call)
DECLARE(unmapped_jump)
DECLARE(unmapped_push)
DECLARE(unmapped_zero_extend)
DECLARE(unmapped_test)
DECLARE(unmapped_byte_compare)
DECLARE(readonly_increment)
DECLARE(readonly_byte_add)
DECLARE(readonly_set_byte)
DECLARE(readonly_shift)
DECLARE(unmapped_conditional_move)
extern uint32_t fault_stack; /* ESP just before the faulting instruction */

struct seen {
    int signo, code;
    long addressOffset; /* si_addr relative to the page (or instruction) it concerns */
    long eipOffset;     /* EIP relative to the faulting instruction */
    uint32_t regs[7];   /* EAX, ECX, EDX, EBX (less the argument page), EBP, ESI, EDI */
    long espOffset;     /* ESP relative to its value before the faulting instruction */
    uint32_t err;
    uint32_t flags;
};

static sigjmp_buf back;
static struct seen last;
static uintptr_t addressBase;
static uintptr_t instruction;
static uintptr_t argumentPage;

static void handler(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    greg_t* g = uc->uc_mcontext.gregs;
    memset(&last, 0, sizeof last);
    last.signo = info->si_signo;
    last.code = info->si_code;
    last.addressOffset = (long)((uintptr_t)info->si_addr - addressBase);
    last.eipOffset = (long)((uintptr_t)g[REG_EIP] - instruction);
    last.regs[0] = g[REG_EAX];
    last.regs[1] = g[REG_ECX];
    last.regs[2] = g[REG_EDX];
    last.regs[3] = g[REG_EBX] - argumentPage; /* EBX holds the argument page, if any */
    last.regs[4] = g[REG_EBP];
    last.regs[5] = g[REG_ESI];
    last.regs[6] = g[REG_EDI];
    last.espOffset = (long)((uint32_t)g[REG_ESP] - fault_stack);
    last.err = signo == SIGSEGV ? (uint32_t)g[REG_ERR] : 0;
    last.flags = (uint32_t)g[REG_EFL] & 0xCD5;
    siglongjmp(back, 1);
}

static void print(const char* name, const struct seen* s)
{
    printf("%s: signo %d code %d addr %+ld eip %+ld eax %08x ecx %08x edx %08x ebx %08x "
           "ebp %08x esi %08x edi %08x esp %+ld err %u flags %03x\n",
           name, s->signo, s->code, s->addressOffset, s->eipOffset, s->regs[0], s->regs[1],
           s->regs[2], s->regs[3], s->regs[4], s->regs[5], s->regs[6], s->espOffset, s->err,
           s->flags);
}

struct fault {
    const char* name;
    void (*run)(void*);
    char* at;
    int addressKind; /* si_addr relative to: 0 the instruction, 1 the argument page, 2 nothing */
    int argument;    /* 0 none, 1 an unmapped page, 2 a read-only page */
};

static const struct fault faults[] = {
    {"null write", fault_null_write, fault_null_write_at, 1, 0},
    {"unmapped load", fault_unmapped_load, fault_unmapped_load_at, 1, 1},
    {"read-only store", fault_readonly_store, fault_readonly_store_at, 1, 2},
    {"div8", fault_div8, fault_div8_at, 0, 0},
    {"idiv8", fault_idiv8, fault_idiv8_at, 0, 0},
    {"div16", fault_div16, fault_div16_at, 0, 0},
    {"idiv16", fault_idiv16, fault_idiv16_at, 0, 0},
    {"div32", fault_div32, fault_div32_at, 0, 0},
    {"idiv32", fault_idiv32, fault_idiv32_at, 0, 0},
    {"ud2", fault_ud2, fault_ud2_at, 0, 0},
    {"int3", fault_int3, fault_int3_at, 2, 0},
    {"unmapped call", fault_unmapped_call, fault_unmapped_call_at, 1, 1},
    {"unmapped jump", fault_unmapped_jump, fault_unmapped_jump_at, 1, 1},
    {"unmapped push", fault_unmapped_push, fault_unmapped_push_at, 1, 1},
    {"unmapped zero-extend", fault_unmapped_zero_extend, fault_unmapped_zero_extend_at, 1, 1},
    {"unmapped test", fault_unmapped_test, fault_unmapped_test_at, 1, 1},
    {"unmapped byte compare", fault_unmapped_byte_compare, fault_unmapped_byte_compare_at, 1, 1},
    {"read-only increment", fault_readonly_increment, fault_readonly_increment_at, 1, 2},
    {"read-only byte add", fault_readonly_byte_add, fault_readonly_byte_add_at, 1, 2},
    {"read-only set byte", fault_readonly_set_byte, fault_readonly_set_byte_at, 1, 2},
    {"read-only shift", fault_readonly_shift, fault_readonly_shift_at, 1, 2},
    {"unmapped conditional move, condition false", fault_unmapped_conditional_move,
     fault_unmapped_conditional_move_at, 1, 1},
};

static void* pageOf(int kind)
{
    void* page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (kind == 1)
        munmap(page, 4096);
    else if (kind == 2)
        mprotect(page, 4096, PROT_READ);
    return page;
}

static void* runFaults(void* unused);

int main(int argc, char** argv)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    int signals[] = {SIGSEGV, SIGFPE, SIGILL, SIGTRAP};
    for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        sigaction(signals[i], &action, NULL);
    if (argc > 1 && strcmp(argv[1], "worker") == 0) {
        pthread_t worker;
        if (pthread_create(&worker, NULL, runFaults, NULL) != 0)
            return 2;
        pthread_join(worker, NULL);
        return 0;
    }
    runFaults(NULL);
    return 0;
}

static void* runFaults(void* unused)
{
    (void)unused;
    for (unsigned f = 0; f < sizeof faults / sizeof faults[0]; ++f) {
        const struct fault* fault = &faults[f];
        void* argument = fault->argument ? pageOf(fault->argument) : NULL;
        addressBase = fault->addressKind == 1   ? (uintptr_t)argument
                      : fault->addressKind == 2 ? 0
                                                : (uintptr_t)fault->at;
        instruction = (uintptr_t)fault->at;
        argumentPage = (uintptr_t)argument;
        struct seen first;
        int same = 0;
        const int rounds = 3000;
        for (volatile int round = 0; round < rounds; ++round) {
            if (sigsetjmp(back, 1) == 0) {
                fault->run(argument);
                printf("%s: no fault\n", fault->name);
                break;
            }
            if (round == 0) {
                first = last;
                print(fault->name, &first);
            }
            same += memcmp(&first, &last, sizeof last) == 0;
        }
        printf("%s: %d of %d hot faults alike\n", fault->name, same, rounds);
    }
    return NULL;
}
