/* The alternate signal stack's flags: what sigaltstack accepts, what it reports inside and
 * after a handler, what the frame's uc_stack holds, and what rt_sigreturn puts back. With
 * SS_AUTODISARM the stack is disarmed while a handler runs on it (reported as SS_DISABLE, a
 * nested handler stays where it is), and only an SA_SIGINFO frame's uc_stack arms it again.
 * A stack set with SS_ONSTACK is used like one set with 0. The expected output is a native
 * i386 run: qemu-i386 refuses SS_AUTODISARM. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#define AUTODISARM (1u << 31)

static char alternate[65536] __attribute__((aligned(16)));

struct seen {
    int onAlternate;      /* the handler's locals lie in the alternate stack */
    unsigned queried;     /* sigaltstack(NULL, &old) inside the handler */
    long querySize;
    unsigned frameFlags;  /* uc_stack in an SA_SIGINFO frame */
    long frameSize;
    int frameBase;        /* uc_stack.ss_sp is the alternate stack */
    int setInside;        /* sigaltstack(new) inside the handler, errno or 0 */
    int nestedOnAlternate;
    int nestedRan;
};

static struct seen seen;
static int nestFromHandler, setFromHandler;

static int onAlternate(const void* p)
{
    const char* c = p;
    return c >= alternate && c < alternate + sizeof alternate;
}

static void nested(int signo)
{
    char local;
    (void)signo;
    seen.nestedOnAlternate = onAlternate(&local);
    seen.nestedRan = 1;
}

static void common(void)
{
    char local;
    stack_t now;
    seen.onAlternate = onAlternate(&local);
    sigaltstack(NULL, &now);
    seen.queried = (unsigned)now.ss_flags;
    seen.querySize = (long)now.ss_size;
    if (setFromHandler) {
        stack_t again = {alternate, 0, sizeof alternate};
        seen.setInside = sigaltstack(&again, NULL) == 0 ? 0 : errno;
    }
    if (nestFromHandler)
        raise(SIGUSR2);
}

static void withInfo(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    (void)signo;
    (void)info;
    common();
    seen.frameFlags = (unsigned)uc->uc_stack.ss_flags;
    seen.frameSize = (long)uc->uc_stack.ss_size;
    seen.frameBase = uc->uc_stack.ss_sp == alternate;
}

static void plain(int signo)
{
    (void)signo;
    common();
}

static int setStack(unsigned flags, size_t size)
{
    stack_t ss = {alternate, (int)flags, size};
    errno = 0;
    return sigaltstack(&ss, NULL) == 0 ? 0 : errno;
}

static void disable(void)
{
    stack_t off = {NULL, SS_DISABLE, 0};
    sigaltstack(&off, NULL);
}

struct deliveryCase {
    const char* name;
    unsigned flags;
    int siginfo;
    int nest;
    int setInside;
};

static const struct deliveryCase deliveries[] = {
    {"flags 0, siginfo", 0, 1, 0, 0},
    {"flags 0, plain", 0, 0, 0, 0},
    {"SS_ONSTACK, siginfo", SS_ONSTACK, 1, 0, 0},
    {"autodisarm, siginfo", AUTODISARM, 1, 0, 0},
    {"autodisarm, plain", AUTODISARM, 0, 0, 0},
    {"autodisarm, nested", AUTODISARM, 1, 1, 0},
    {"flags 0, nested", 0, 1, 1, 0},
    {"autodisarm, set inside", AUTODISARM, 1, 0, 1},
    {"flags 0, set inside", 0, 1, 0, 1},
    {"onstack|autodisarm", SS_ONSTACK | AUTODISARM, 1, 0, 0},
};

static void runDelivery(const struct deliveryCase* c)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_flags = SA_ONSTACK | (c->siginfo ? SA_SIGINFO : 0);
    if (c->siginfo)
        sa.sa_sigaction = withInfo;
    else
        sa.sa_handler = plain;
    sigaction(SIGUSR1, &sa, NULL);
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = nested;
    sa.sa_flags = SA_ONSTACK;
    sigaction(SIGUSR2, &sa, NULL);

    memset(&seen, 0, sizeof seen);
    seen.frameFlags = 0xdead;
    nestFromHandler = c->nest;
    setFromHandler = c->setInside;
    const int set = setStack(c->flags, sizeof alternate);
    raise(SIGUSR1);
    stack_t after;
    sigaltstack(NULL, &after);
    printf("%-24s set %d | handler on alt %d query %#x size %ld", c->name, set, seen.onAlternate,
           seen.queried, seen.querySize);
    if (c->siginfo)
        printf(" | frame %#x size %ld base %d", seen.frameFlags, seen.frameSize, seen.frameBase);
    if (c->nest)
        printf(" | nested ran %d on alt %d", seen.nestedRan, seen.nestedOnAlternate);
    if (c->setInside)
        printf(" | set inside %d", seen.setInside);
    printf(" | after %#x size %ld base %d\n", (unsigned)after.ss_flags, (long)after.ss_size,
           after.ss_sp == alternate);
    disable();
}

struct setCase {
    const char* name;
    unsigned flags;
    size_t size;
};

static const struct setCase sets[] = {
    {"0", 0, sizeof alternate},
    {"SS_ONSTACK", SS_ONSTACK, sizeof alternate},
    {"SS_DISABLE", SS_DISABLE, sizeof alternate},
    {"autodisarm", AUTODISARM, sizeof alternate},
    {"onstack|autodisarm", SS_ONSTACK | AUTODISARM, sizeof alternate},
    {"disable|autodisarm", SS_DISABLE | AUTODISARM, sizeof alternate},
    {"autodisarm small", AUTODISARM, 1024},
    {"disable|autodisarm small", SS_DISABLE | AUTODISARM, 16},
    {"3", 3, sizeof alternate},
    {"4", 4, sizeof alternate},
    {"autodisarm|4", AUTODISARM | 4, sizeof alternate},
    {"1<<30", 1u << 30, sizeof alternate},
};

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (size_t i = 0; i < sizeof sets / sizeof sets[0]; ++i) {
        const int error = setStack(sets[i].flags, sets[i].size);
        stack_t now;
        sigaltstack(NULL, &now);
        printf("set %-24s -> %d | now %#x size %ld\n", sets[i].name, error,
               (unsigned)now.ss_flags, (long)now.ss_size);
        disable();
    }
    for (size_t i = 0; i < sizeof deliveries / sizeof deliveries[0]; ++i)
        runDelivery(&deliveries[i]);
    return 0;
}
