/* Runs one instruction that the i386 kernel answers with a signal. With "handler" first, a
 * handler reports the signal, si_code, si_addr and the saved EIP (addresses relative to the
 * instruction) and ends the program; without it the signal ends the process. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

/* Executes one trapping instruction, picked by a word on the command line. With "handler" given,
   main installs report for SIGILL, SIGSEGV and SIGTRAP before it calls run. run stores the label
   of the chosen instruction in current before executing it, and report subtracts that label from
   the saved addresses, so the output does not depend on where the program was loaded. Exit status
   0 comes from report, 1 means run returned, and 2 means no instruction was named. */
extern const char ud2_at[], locknop_at[], hlt_at[], cli_at[], int21_at[], into_at[], int3_at[], int1_at[];

static const char* current;

static void report(int signo, siginfo_t* info, void* context)
{
    const ucontext_t* uc = context;
    unsigned long eip = (unsigned long)uc->uc_mcontext.gregs[REG_EIP];
    unsigned long at = (unsigned long)current;
    unsigned long addr = (unsigned long)info->si_addr;
    char place[40] = "0";
    char line[160];
    /* A zero si_addr stays a plain "0", because its distance from the label would vary with the
       load address. */
    if (addr)
        snprintf(place, sizeof place, "instruction%+ld", (long)(addr - at));
    /* A fault such as ud2 leaves EIP on the instruction (+0), while the one-byte int3 leaves it
       just behind (+1). */
    int n = snprintf(line, sizeof line, "signal %d code %d addr %s eip instruction%+ld\n", signo,
                     info->si_code, place, (long)(eip - at));
    write(1, line, (size_t)n);
    /* Returning would execute a faulting instruction again, so the process ends here. */
    _exit(0);
}

static void run(const char* which)
{
    if (!strcmp(which, "ud2")) {
        current = ud2_at;
        __asm__ volatile("ud2_at: ud2");
    } else if (!strcmp(which, "locknop")) {
        current = locknop_at;
        __asm__ volatile("locknop_at: .byte 0xf0, 0x90");
    } else if (!strcmp(which, "hlt")) {
        current = hlt_at;
        __asm__ volatile("hlt_at: hlt");
    } else if (!strcmp(which, "cli")) {
        current = cli_at;
        __asm__ volatile("cli_at: cli");
    } else if (!strcmp(which, "int21")) {
        current = int21_at;
        __asm__ volatile("int21_at: int $0x21");
    } else if (!strcmp(which, "into")) {
        /* The label sits on INTO itself, not on the MOV that starts the block, so distances count
           from the trapping instruction. */
        current = into_at;
        /* 0x7f + 1 sets OF. */
        __asm__ volatile("movb $0x7f, %%al\n addb $1, %%al\n into_at: into" ::: "eax", "cc");
    } else if (!strcmp(which, "int3")) {
        current = int3_at;
        __asm__ volatile("int3_at: int3");
    } else if (!strcmp(which, "int1")) {
        current = int1_at;
        __asm__ volatile("int1_at: .byte 0xf1");
    }
}

int main(int argc, char** argv)
{
    int first = 1;
    if (argc > 1 && !strcmp(argv[1], "handler")) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = report;
        sa.sa_flags = SA_SIGINFO;
        sigaction(SIGILL, &sa, 0);
        sigaction(SIGSEGV, &sa, 0);
        sigaction(SIGTRAP, &sa, 0);
        first = 2;
    }
    if (argc <= first)
        return 2;
    printf("running %s\n", argv[first]);
    /* Buffered text would be lost when the signal kills the process or report calls _exit. */
    fflush(stdout);
    run(argv[first]);
    printf("%s came back\n", argv[first]);
    return 1;
}
