/* Instruction fetches that fault part-way: code in a file mapping past the file's end (SIGBUS,
 * BUS_ADRERR, as the page has no file behind it), and an instruction that starts on a good page
 * and runs on into a page past the file's end, an unmapped page, an inaccessible page or one
 * without execute permission. Each case reports the signal, its code, where si_addr lies and
 * where the saved EIP lies (at the instruction: the fault is the instruction's). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <unistd.h>

#define PAGE 4096

typedef int (*Function)(void);

static sigjmp_buf back;
static volatile int caughtSignal;
static volatile int caughtCode;
static volatile uintptr_t caughtAddress;
static volatile uintptr_t caughtEip;

static void onFault(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    caughtSignal = signo;
    caughtCode = info->si_code;
    caughtAddress = (uintptr_t)info->si_addr;
    caughtEip = (uintptr_t)uc->uc_mcontext.gregs[REG_EIP];
    siglongjmp(back, 1);
}

static const char* placeOf(uintptr_t address, uintptr_t instruction, uintptr_t nextPage)
{
    if (address == instruction)
        return "the instruction";
    if (address == nextPage)
        return "the next page";
    return "elsewhere";
}

/* Calls `code`; `nextPage` is where the instruction's tail lies (0: none). */
static void attempt(const char* what, unsigned char* code, unsigned char* nextPage)
{
    caughtSignal = 0;
    if (sigsetjmp(back, 1) == 0) {
        int result = ((Function)code)();
        printf("%s: returned %d\n", what, result);
        return;
    }
    printf("%s: signal %d code %d, si_addr at %s, eip at %s\n", what, caughtSignal, caughtCode,
           placeOf(caughtAddress, (uintptr_t)code, (uintptr_t)nextPage),
           placeOf(caughtEip, (uintptr_t)code, (uintptr_t)nextPage));
}

/* mov eax, 42; ret */
static const unsigned char kFortyTwo[] = {0xb8, 0x2a, 0x00, 0x00, 0x00, 0xc3};

/* A file of `size` bytes, the 6-byte routine at `at` (and at 0). */
static int codeFile(size_t size, size_t at)
{
    char name[] = "/tmp/code_fetch_faults.XXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    unsigned char* bytes = calloc(1, size);
    memcpy(bytes, kFortyTwo, sizeof kFortyTwo);
    memcpy(bytes + at, kFortyTwo, size - at < sizeof kFortyTwo ? size - at : sizeof kFortyTwo);
    if (write(fd, bytes, size) != (ssize_t)size)
        exit(2);
    free(bytes);
    return fd;
}

/* The routine placed so that its first `head` bytes end page 0 of a 2-page anonymous mapping. */
static unsigned char* straddling(int secondProtection, int unmapSecond, unsigned head)
{
    unsigned char* m = mmap(NULL, 2 * PAGE, PROT_READ | PROT_WRITE | PROT_EXEC,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    unsigned char* code = m + PAGE - head;
    memcpy(code, kFortyTwo, sizeof kFortyTwo);
    if (unmapSecond)
        munmap(m + PAGE, PAGE);
    else
        mprotect(m + PAGE, PAGE, secondProtection);
    return code;
}

int main(void)
{
    struct sigaction action;
    setvbuf(stdout, NULL, _IONBF, 0);
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, NULL);
    sigaction(SIGBUS, &action, NULL);

    /* A 100-byte file mapped over two pages: the first page runs, the second has no file. */
    int fd = codeFile(100, 0);
    unsigned char* m = mmap(NULL, 2 * PAGE, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    attempt("file code", m, NULL);
    attempt("past the file's end", m + PAGE, NULL);
    attempt("past the file's end again", m + PAGE + 16, NULL);
    munmap(m, 2 * PAGE);
    close(fd);

    /* A one-page file whose last 3 bytes start the routine: its tail lies past the end. */
    fd = codeFile(PAGE, PAGE - 3);
    m = mmap(NULL, 2 * PAGE, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    attempt("straddling the file's end", m + PAGE - 3, m + PAGE);
    munmap(m, 2 * PAGE);
    close(fd);

    for (unsigned head = 1; head <= 5; head += 2) {
        char what[96];
        unsigned char* code = straddling(0, 1, head);
        snprintf(what, sizeof what, "%u byte(s) then an unmapped page", head);
        attempt(what, code, code + head);
        code = straddling(PROT_NONE, 0, head);
        snprintf(what, sizeof what, "%u byte(s) then an inaccessible page", head);
        attempt(what, code, code + head);
        code = straddling(PROT_READ, 0, head);
        snprintf(what, sizeof what, "%u byte(s) then a page without execute", head);
        attempt(what, code, code + head);
        code = straddling(PROT_READ | PROT_EXEC, 0, head);
        snprintf(what, sizeof what, "%u byte(s) then an executable page", head);
        attempt(what, code, code + head);
    }
    return 0;
}
