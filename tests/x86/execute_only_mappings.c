/* Memory mapped or protected with PROT_EXEC but without PROT_READ: x86 pages have no
 * execute-only form, so code there runs and its bytes can be read (a write still faults).
 * Made so by mprotect, by mmap2 of a file, after the code ran from a writable page, and with
 * PROT_WRITE. Each line tells whether the call ran, the read gave the code byte and the write
 * faulted. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define PAGE 4096

static sigjmp_buf back;
static volatile int faultCode;

/* mov eax, 42; ret */
static const unsigned char kFortyTwo[] = {0xb8, 0x2a, 0x00, 0x00, 0x00, 0xc3};

static void segv(int signo, siginfo_t *info, void *context)
{
    (void)signo;
    (void)context;
    faultCode = info->si_code;
    siglongjmp(back, 1);
}

static void attempt(const char *what, unsigned char *code)
{
    if (sigsetjmp(back, 1) == 0)
        printf("%s: call runs (%d)\n", what, ((int (*)(void))code)());
    else
        printf("%s: call SIGSEGV code %d\n", what, faultCode);
    if (sigsetjmp(back, 1) == 0) {
        volatile unsigned char byte = code[1];
        printf("%s: read gives %d\n", what, byte);
    } else {
        printf("%s: read SIGSEGV code %d\n", what, faultCode);
    }
    if (sigsetjmp(back, 1) == 0) {
        code[200] = 1;
        printf("%s: write works\n", what);
    } else {
        printf("%s: write SIGSEGV code %d\n", what, faultCode);
    }
}

static unsigned char *anonymousWithCode(void)
{
    unsigned char *m = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memcpy(m, kFortyTwo, sizeof kFortyTwo);
    return m;
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = segv;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, NULL);

    unsigned char *m = anonymousWithCode();
    mprotect(m, PAGE, PROT_EXEC);
    attempt("mprotect PROT_EXEC", m);

    m = anonymousWithCode();
    mprotect(m, PAGE, PROT_READ | PROT_WRITE | PROT_EXEC);
    printf("before: %d\n", ((int (*)(void))m)());
    mprotect(m, PAGE, PROT_EXEC);
    attempt("mprotect PROT_EXEC after the code ran", m);

    m = anonymousWithCode();
    mprotect(m, PAGE, PROT_WRITE | PROT_EXEC);
    attempt("mprotect PROT_WRITE | PROT_EXEC", m);

    char name[] = "/tmp/execute-only-XXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    unsigned char page[PAGE];
    memset(page, 0x90, sizeof page);
    memcpy(page, kFortyTwo, sizeof kFortyTwo);
    write(fd, page, sizeof page);
    m = mmap(NULL, PAGE, PROT_EXEC, MAP_PRIVATE, fd, 0);
    attempt("mmap2 of a file, PROT_EXEC", m);
    close(fd);
    return 0;
}
