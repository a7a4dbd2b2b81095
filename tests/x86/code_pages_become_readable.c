/* An instruction cut by a page the program cannot fetch from faults every time it runs there,
 * however often; once the rest of it can be read (the next page mapped, made accessible, grown
 * into by mremap, attached as shared memory, or filled by the file growing under a mapping) it
 * runs through, as it would have from the start. A mapping of code that has run, grown by
 * mremap, is written where it grew as the program asked for it. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#define PAGE 4096
#define RUNS 40

typedef int (*Function)(void);

static sigjmp_buf back;
static volatile int caughtSignal;

static void onFault(int signo, siginfo_t* info, void* context)
{
    (void)info;
    (void)context;
    caughtSignal = signo;
    siglongjmp(back, 1);
}

/* mov eax, 42; ret */
static const unsigned char kFortyTwo[] = {0xb8, 0x2a, 0x00, 0x00, 0x00, 0xc3};
/* The routine's first bytes end the first page, after a run of nops that starts the block. */
enum { kHead = 3, kLead = 16 };

/* 0 when the call returned 42, else the signal it took (-1 another result). */
static int run(unsigned char* code)
{
    caughtSignal = 0;
    if (sigsetjmp(back, 1) == 0)
        return ((Function)code)() == 42 ? 0 : -1;
    return caughtSignal;
}

static unsigned char* placeHead(unsigned char* page)
{
    unsigned char* start = page + PAGE - kLead;
    memset(start, 0x90, kLead - kHead);
    memcpy(page + PAGE - kHead, kFortyTwo, kHead);
    return start;
}

enum Way { kMmap, kMprotect, kMremap, kShmat, kFileGrows, kWays };
static const char* const wayNames[kWays] = {"mmap", "mprotect", "mremap", "shmat",
                                             "the file grows"};

static int codeFile(void)
{
    char name[] = "/tmp/code_pages_become_readable.XXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    unsigned char* bytes = calloc(1, PAGE);
    if (fd < 0 || write(fd, bytes, PAGE) != PAGE)
        exit(2);
    free(bytes);
    return fd;
}

static void tryWay(enum Way way)
{
    const int all = PROT_READ | PROT_WRITE | PROT_EXEC;
    int fd = -1;
    unsigned char* m;
    if (way == kFileGrows) {
        fd = codeFile();
        m = mmap(NULL, 2 * PAGE, all, MAP_SHARED, fd, 0);
    } else {
        m = mmap(NULL, 2 * PAGE, all, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    unsigned char* start = placeHead(m);
    unsigned char* second = m + PAGE;
    if (way == kMprotect)
        mprotect(second, PAGE, PROT_NONE);
    else if (way != kFileGrows)
        munmap(second, PAGE);
    int faults = 0, signal = 0;
    for (int i = 0; i < RUNS; ++i) {
        int result = run(start);
        faults += result != 0;
        signal = result;
    }
    int id = -1;
    switch (way) {
    case kMmap:
        mmap(second, PAGE, all, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        break;
    case kMprotect:
        mprotect(second, PAGE, all);
        break;
    case kMremap:
        if (mremap(m, PAGE, 2 * PAGE, 0) != m)
            perror("mremap");
        break;
    case kShmat:
        id = shmget(IPC_PRIVATE, PAGE, IPC_CREAT | 0600);
        if (shmat(id, second, SHM_EXEC) != second)
            perror("shmat");
        break;
    default:
        if (ftruncate(fd, 2 * PAGE) != 0)
            perror("ftruncate");
        break;
    }
    memcpy(second, kFortyTwo + kHead, sizeof kFortyTwo - kHead);
    int after = 0;
    for (int i = 0; i < RUNS; ++i)
        after += run(start) == 0;
    printf("%s: %d of %d runs faulted (last signal %d), then %d of %d ran through\n",
           wayNames[way], faults, RUNS, signal, after, RUNS);
    if (id != -1) {
        shmdt(second);
        shmctl(id, IPC_RMID, NULL);
        munmap(m, PAGE);
    } else {
        munmap(m, 2 * PAGE);
    }
    if (fd != -1)
        close(fd);
}

/* Code that has run, its mapping grown in place and moved: the program writes the new and the
 * moved pages as its protection allows. */
static void growRunCode(void)
{
    unsigned char* m = mmap(NULL, 2 * PAGE, PROT_READ | PROT_WRITE | PROT_EXEC,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    /* Room to grow into. */
    munmap(m + PAGE, PAGE);
    memcpy(m, kFortyTwo, sizeof kFortyTwo);
    int sum = 0;
    for (int i = 0; i < RUNS; ++i)
        sum += ((Function)m)();
    unsigned char* grown = mremap(m, PAGE, 2 * PAGE, 0);
    if (grown == MAP_FAILED) {
        perror("mremap in place");
        return;
    }
    memcpy(grown + PAGE, kFortyTwo, sizeof kFortyTwo);
    grown[1] = 7;
    unsigned char* moved = mremap(grown, 2 * PAGE, 2 * PAGE, MREMAP_MAYMOVE | MREMAP_FIXED,
                                  grown + 16 * PAGE);
    if (moved == MAP_FAILED) {
        perror("mremap moving");
        return;
    }
    moved[1] = 9;
    moved[PAGE + 1] = 11;
    printf("grown code: %d, then %d and %d\n", sum, ((Function)moved)(),
           ((Function)(moved + PAGE))());
    munmap(moved, 2 * PAGE);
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
    for (int way = 0; way < kWays; ++way)
        tryWay((enum Way)way);
    growRunCode();
    return 0;
}
