/* READ_IMPLIES_EXEC: an i386 program without PT_GNU_STACK runs with it (the build of this
 * program with its PT_GNU_STACK header dropped), and personality() sets, clears and reports it.
 * While it is set, memory mapped or protected readable is executable: a call into it returns;
 * without it the call faults with SIGSEGV SEGV_ACCERR at the target. Each line tells which.
 * With the argument "exec" it sets the bit and execs itself: the new image (which has its
 * PT_GNU_STACK) still runs with it, as Linux keeps the personality across execve. */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/shm.h>
#include <unistd.h>

#define PAGE 4096

typedef int (*Function)(void);

static sigjmp_buf back;
static volatile uintptr_t faultAddress;
static volatile int faultCode;

/* mov eax, 42; ret */
static const unsigned char kFortyTwo[] = {0xb8, 0x2a, 0x00, 0x00, 0x00, 0xc3};
/* In the data segment (read-write, never executable of its own). */
static unsigned char dataCode[16] = {0xb8, 0x2a, 0x00, 0x00, 0x00, 0xc3};

static void segv(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    (void)context;
    faultAddress = (uintptr_t)info->si_addr;
    faultCode = info->si_code;
    siglongjmp(back, 1);
}

static void attempt(const char* what, void* code)
{
    if (sigsetjmp(back, 1) == 0) {
        int result = ((Function)code)();
        printf("%s: runs (%d)\n", what, result);
        return;
    }
    printf("%s: SIGSEGV code %d at the target %s\n", what, faultCode,
           faultAddress == (uintptr_t)code ? "yes" : "no");
}

static void* mapWithCode(int protection)
{
    unsigned char* m = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memcpy(m, kFortyTwo, sizeof kFortyTwo);
    if (protection != (PROT_READ | PROT_WRITE))
        mprotect(m, PAGE, protection);
    return m;
}

static void tryMappings(const char* when)
{
    printf("-- %s: READ_IMPLIES_EXEC %s\n", when,
           (personality(0xffffffff) & READ_IMPLIES_EXEC) != 0 ? "set" : "clear");
    attempt("mmap read-write", mapWithCode(PROT_READ | PROT_WRITE));
    attempt("mprotect read-only", mapWithCode(PROT_READ));
    attempt("mprotect none", mapWithCode(PROT_NONE));
    int segment = shmget(IPC_PRIVATE, PAGE, IPC_CREAT | 0600);
    unsigned char* shared = shmat(segment, NULL, 0);
    shmctl(segment, IPC_RMID, NULL);
    if (shared != (void*)-1) {
        memcpy(shared, kFortyTwo, sizeof kFortyTwo);
        attempt("shmat", shared);
        shmdt(shared);
    }
}

int main(int argc, char** argv)
{
    struct sigaction action;
    setvbuf(stdout, NULL, _IONBF, 0);
    memset(&action, 0, sizeof action);
    action.sa_sigaction = segv;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, NULL);

    if (argc > 1 && strcmp(argv[1], "exec") == 0) {
        personality(personality(0xffffffff) | READ_IMPLIES_EXEC);
        execl("/proc/self/exe", argv[0], "inherited", (char*)NULL);
        perror("execl");
        return 1;
    }
    tryMappings(argc > 1 ? "after exec" : "at start");
    if (argc > 1)
        return 0;
    attempt("data segment", dataCode);
    /* The break: a fresh heap block. */
    unsigned char* heap = sbrk(PAGE);
    memcpy(heap, kFortyTwo, sizeof kFortyTwo);
    attempt("break", heap);

    int before = personality(0xffffffff);
    int old = personality(before | READ_IMPLIES_EXEC);
    printf("personality answered the old persona: %s\n", old == before ? "yes" : "no");
    tryMappings("after setting it");
    personality(before & ~READ_IMPLIES_EXEC);
    tryMappings("after clearing it");
    return 0;
}
