/* A SIGSEGV handler for a store to a read-only page: it reports the fault and moves EIP past
   the 6-byte store in its ucontext, and the program goes on. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

static char* page;

static void onFault(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    printf("fault: signal %d, si_code %d, at the page %d, err %d\n", signo, info->si_code,
           (char*)info->si_addr == page, (int)uc->uc_mcontext.gregs[REG_ERR]);
    uc->uc_mcontext.gregs[REG_EIP] += 6;
}

int main(void)
{
    page = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, NULL);
    /* movl $1,(%eax): C7 00 01 00 00 00, six bytes */
    __asm__ __volatile__(".byte 0xc7, 0x00, 0x01, 0x00, 0x00, 0x00" : : "a"(page) : "memory");
    printf("went on past the store: page holds %d\n", page[0]);
    return 0;
}
