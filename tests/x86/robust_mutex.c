// Robust futex lists: the calls themselves (lengths, faults, unknown threads), a robust mutex
// held by a thread or by a process that ends (the next locker gets EOWNERDEAD, also one that
// was already waiting), and hand-made lists: the kernel's marks on the words a dying thread
// owns, its pending entry, and lists that are circular or point at unmapped memory.
// The output names no address or size of the ABI, so the same source built for x86_64 runs
// natively as the oracle.
#define _GNU_SOURCE
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static long setList(void* head, size_t length)
{
    return syscall(SYS_set_robust_list, head, length);
}

static long getList(int tid, void** head, size_t* length)
{
    return syscall(SYS_get_robust_list, tid, head, length);
}

static const char* answer(long result)
{
    static char text[32];
    if (result == 0)
        return "0";
    snprintf(text, sizeof text, "-1 %s", strerrorname_np(errno));
    return text;
}

// --- the calls ---

static void* otherHead;
static pid_t otherTid;
static pthread_barrier_t barrier;

static void* reportOwnHead(void* arg)
{
    size_t length = 0;
    getList(0, &otherHead, &length);
    otherTid = gettid();
    pthread_barrier_wait(&barrier);
    pthread_barrier_wait(&barrier);
    return arg;
}

static void calls(void)
{
    void* head = NULL;
    size_t length = 0;
    long r = getList(0, &head, &length);
    printf("get self: %s, length is the head's size: %d, head set: %d\n", answer(r),
           length == sizeof(struct robust_list_head), head != NULL);
    void* byTid = NULL;
    r = getList(gettid(), &byTid, &length);
    printf("get by own id: %s, same head: %d\n", answer(r), byTid == head);
    printf("set short: %s\n", answer(setList(head, sizeof(struct robust_list_head) - 1)));
    printf("set long: %s\n", answer(setList(head, 2 * sizeof(struct robust_list_head))));
    // The head is not read when it is set.
    struct robust_list_head mine;
    mine.list.next = &mine.list;
    mine.futex_offset = 0;
    mine.list_op_pending = NULL;
    printf("set another: %s\n", answer(setList(&mine, sizeof mine)));
    getList(0, &byTid, &length);
    printf("get sees it: %d\n", byTid == (void*)&mine);
    printf("set back: %s\n", answer(setList(head, sizeof(struct robust_list_head))));
    printf("get to null head: %s\n", answer(getList(0, NULL, &length)));
    printf("get to null length: %s\n", answer(getList(0, &byTid, NULL)));
    printf("get of no thread: %s\n", answer(getList(0x3ffffff0, &byTid, &length)));
    printf("get of a negative id: %s\n", answer(getList(-5, &byTid, &length)));

    pthread_t thread;
    pthread_barrier_init(&barrier, NULL, 2);
    pthread_create(&thread, NULL, reportOwnHead, NULL);
    pthread_barrier_wait(&barrier);
    // The other thread is alive until the second barrier.
    void* seen = NULL;
    r = getList(otherTid, &seen, &length);
    printf("get of another thread: %s, its own head: %d\n", answer(r), seen == otherHead);
    pthread_barrier_wait(&barrier);
    pthread_join(thread, NULL);
    printf("a thread has a head of its own: %d\n", otherHead != NULL && otherHead != head);
}

// --- robust mutexes ---

static pthread_mutex_t* mutex;
static int lockPipe[2];

static void makeRobust(pthread_mutex_t* m, int shared)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    int r = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (r == 0 && shared)
        r = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    int i = pthread_mutex_init(m, &attributes);
    printf("robust%s mutex: attribute %s, init %s\n", shared ? " shared" : "", strerrorname_np(r),
           strerrorname_np(i));
    pthread_mutexattr_destroy(&attributes);
}

static void* holdAndEnd(void* arg)
{
    int r = pthread_mutex_lock(mutex);
    char c = (char)('0' + r);
    if (write(lockPipe[1], &c, 1) != 1)
        return NULL;
    // The other side is meant to be waiting by now (or to come later: the answer is the same).
    if (arg != NULL)
        usleep(200000);
    return NULL;
}

static void settle(const char* who)
{
    int r = pthread_mutex_lock(mutex);
    printf("%s: lock after the owner ended: %s\n", who, strerrorname_np(r));
    if (r == EOWNERDEAD) {
        printf("%s: consistent: %s\n", who, strerrorname_np(pthread_mutex_consistent(mutex)));
        printf("%s: unlock: %s\n", who, strerrorname_np(pthread_mutex_unlock(mutex)));
        r = pthread_mutex_lock(mutex);
        printf("%s: lock again: %s\n", who, strerrorname_np(r));
    }
    if (r == 0)
        pthread_mutex_unlock(mutex);
}

static void heldByThread(int waiting)
{
    static pthread_mutex_t own;
    mutex = &own;
    makeRobust(mutex, 0);
    if (pipe(lockPipe) != 0)
        return;
    pthread_t thread;
    pthread_create(&thread, NULL, holdAndEnd, waiting ? (void*)1 : NULL);
    char c = 0;
    if (read(lockPipe[0], &c, 1) != 1)
        return;
    printf("thread locked: %c\n", c);
    if (!waiting)
        pthread_join(thread, NULL);
    settle(waiting ? "main waiting on a thread" : "main after a thread");
    if (waiting)
        pthread_join(thread, NULL);
    close(lockPipe[0]);
    close(lockPipe[1]);
}

static void leftInconsistent(void)
{
    static pthread_mutex_t own;
    mutex = &own;
    makeRobust(mutex, 0);
    if (pipe(lockPipe) != 0)
        return;
    pthread_t thread;
    pthread_create(&thread, NULL, holdAndEnd, NULL);
    pthread_join(thread, NULL);
    int r = pthread_mutex_lock(mutex);
    printf("inconsistent: lock %s\n", strerrorname_np(r));
    printf("inconsistent: unlock without consistent %s\n",
           strerrorname_np(pthread_mutex_unlock(mutex)));
    printf("inconsistent: lock again %s\n", strerrorname_np(pthread_mutex_lock(mutex)));
    close(lockPipe[0]);
    close(lockPipe[1]);
}

static void heldByProcess(int waiting)
{
    mutex = mmap(NULL, sizeof *mutex, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    makeRobust(mutex, 1);
    if (pipe(lockPipe) != 0)
        return;
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        holdAndEnd(waiting ? (void*)1 : NULL);
        _exit(0);
    }
    char c = 0;
    if (read(lockPipe[0], &c, 1) != 1)
        return;
    printf("child locked: %c\n", c);
    int status = 0;
    if (!waiting)
        waitpid(child, &status, 0);
    settle(waiting ? "parent waiting on a child" : "parent after a child");
    if (waiting)
        waitpid(child, &status, 0);
    printf("child status: %d\n", WEXITSTATUS(status));
    close(lockPipe[0]);
    close(lockPipe[1]);
    munmap(mutex, sizeof *mutex);
}

// --- hand-made lists ---

// An entry of a list with its futex word right after the link (futex_offset is the link's
// size).
struct entry {
    struct robust_list link;
    uint32_t word;
};

struct made {
    struct robust_list_head head;
    struct entry entries[4];
    struct entry pending;
    uint32_t tid;
};

static struct made* made;

static void* runMadeList(void* arg)
{
    made->tid = (uint32_t)gettid();
    const char* shape = arg;
    struct robust_list_head* h = &made->head;
    h->futex_offset = offsetof(struct entry, word);
    h->list_op_pending = NULL;
    const uint32_t tid = made->tid;
    if (strcmp(shape, "marks") == 0) {
        // Held, held with waiters, another owner's, and one held and already marked dead.
        made->entries[0].word = tid;
        made->entries[1].word = tid | FUTEX_WAITERS;
        made->entries[2].word = (tid + 1) & FUTEX_TID_MASK;
        made->entries[3].word = tid | FUTEX_OWNER_DIED;
        h->list.next = &made->entries[0].link;
        for (int i = 0; i < 3; ++i)
            made->entries[i].link.next = &made->entries[i + 1].link;
        made->entries[3].link.next = &h->list;
    } else if (strcmp(shape, "pending") == 0) {
        // A pending lock taken already (on the list and pending: marked once), and a pending
        // one with a free word, which stays as it is.
        made->entries[0].word = tid | FUTEX_WAITERS;
        made->pending.word = 0;
        h->list.next = &made->entries[0].link;
        made->entries[0].link.next = &h->list;
        h->list_op_pending = &made->entries[0].link;
    } else if (strcmp(shape, "pending free") == 0) {
        made->pending.word = FUTEX_WAITERS;
        h->list.next = &h->list;
        h->list_op_pending = &made->pending.link;
    } else if (strcmp(shape, "pending held") == 0) {
        made->pending.word = tid;
        h->list.next = &h->list;
        h->list_op_pending = &made->pending.link;
    } else if (strcmp(shape, "circular") == 0) {
        // Never back at the head: the walk stops at its bound.
        made->entries[0].word = tid;
        made->entries[1].word = tid;
        h->list.next = &made->entries[0].link;
        made->entries[0].link.next = &made->entries[1].link;
        made->entries[1].link.next = &made->entries[0].link;
    } else if (strcmp(shape, "unmapped") == 0) {
        // The second entry lies in no mapping: the first is marked, the walk stops there.
        made->entries[0].word = tid;
        h->list.next = &made->entries[0].link;
        made->entries[0].link.next = (struct robust_list*)(uintptr_t)0x10;
        made->entries[1].word = tid;
    } else if (strcmp(shape, "misaligned word") == 0) {
        // A word off its alignment ends the walk before it.
        h->futex_offset = offsetof(struct entry, word) + 1;
        made->entries[0].word = tid;
        h->list.next = &made->entries[0].link;
        made->entries[0].link.next = &h->list;
    } else if (strcmp(shape, "unmapped head") == 0) {
        made->entries[0].word = tid;
        if (setList((void*)(uintptr_t)0x20, sizeof(struct robust_list_head)) != 0)
            printf("set unmapped head: %s\n", answer(-1));
        return NULL;
    }
    if (setList(h, sizeof *h) != 0)
        printf("set: %s\n", answer(-1));
    return NULL;
}

static void madeList(const char* shape)
{
    memset(made, 0, sizeof *made);
    pthread_t thread;
    pthread_create(&thread, NULL, runMadeList, (void*)shape);
    pthread_join(thread, NULL);
    const uint32_t tid = made->tid;
    printf("%s:", shape);
    for (int i = 0; i < 4; ++i) {
        const uint32_t w = made->entries[i].word;
        printf(" %s%s%s", (w & FUTEX_TID_MASK) == tid ? "own" : w & FUTEX_TID_MASK ? "other" : "free",
               w & FUTEX_OWNER_DIED ? "+died" : "", w & FUTEX_WAITERS ? "+waiters" : "");
    }
    const uint32_t p = made->pending.word;
    printf(" | pending %s%s%s\n",
           (p & FUTEX_TID_MASK) == tid ? "own" : p & FUTEX_TID_MASK ? "other" : "free",
           p & FUTEX_OWNER_DIED ? "+died" : "", p & FUTEX_WAITERS ? "+waiters" : "");
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    calls();
    heldByThread(0);
    heldByThread(1);
    leftInconsistent();
    heldByProcess(0);
    heldByProcess(1);
    made = mmap(NULL, sizeof *made, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const char* shapes[] = {"marks",    "pending",         "pending free",  "pending held",
                            "circular", "unmapped",        "misaligned word", "unmapped head"};
    for (unsigned i = 0; i < sizeof shapes / sizeof shapes[0]; ++i)
        madeList(shapes[i]);
    printf("done\n");
    return 0;
}
