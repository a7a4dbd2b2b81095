/* A tracer and its forked child (no exec): one scene per argument. Expected outputs are
 * Linux's, fixed, since qemu-i386 has no ptrace. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#define MARKER 0xfeedface
#define ORIG_EAX_SLOT 11

volatile unsigned int global_word = 0x1234abcd;
static const unsigned int read_only[17] = {1};
static unsigned char pages[8192] __attribute__((aligned(4096)));

extern char after_stop[];
extern char step_one[], step_two[], step_three[];
extern char breakpoint_site[];

/* kill(getpid(), SIGSTOP) through int 0x80 with EDX holding the marker. */
static void __attribute__((noinline)) stop_self(void)
{
    int pid = getpid();
    int result;
    __asm__ volatile("int $0x80\n\t.globl after_stop\nafter_stop:"
                     : "=a"(result)
                     : "0"(37), "b"(pid), "c"(SIGSTOP), "d"(MARKER)
                     : "memory");
}

static void report_stop(const char* what, int status)
{
    if (WIFSTOPPED(status))
        printf("%s: stopped 0x%x\n", what, WSTOPSIG(status) | (status >> 16) << 8);
    else if (WIFEXITED(status))
        printf("%s: exited %d\n", what, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        printf("%s: killed by %d\n", what, WTERMSIG(status));
    else
        printf("%s: status 0x%x\n", what, status);
}

static pid_t wait_for(pid_t child, const char* what)
{
    int status = 0;
    pid_t got = waitpid(child, &status, __WALL);
    if (got != child)
        printf("%s: waitpid gave %d (errno %d)\n", what, (int)got, errno);
    report_stop(what, status);
    return got;
}

static pid_t traced_child(void (*body)(void))
{
    pid_t child = fork();
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) {
            printf("child: TRACEME failed %d\n", errno);
            _exit(1);
        }
        stop_self();
        body();
        _exit(0);
    }
    wait_for(child, "first stop");
    return child;
}

static void print_memory(void)
{
    unsigned int* first = (unsigned int*)(pages + 4096 - 8);
    printf("child: global 0x%x, around the page end 0x%x 0x%x 0x%x\n", global_word, first[0],
           first[1], first[2]);
    fflush(stdout);
}

static void peek_and_poke(void)
{
    memset(pages, 0xaa, sizeof pages);
    pid_t child = traced_child(print_memory);
    errno = 0;
    long orig = ptrace(PTRACE_PEEKUSER, child, (void*)(4 * ORIG_EAX_SLOT), 0);
    printf("ORIG_EAX %ld\n", orig);
    struct user_regs_struct regs;
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    printf("EAX %ld, EBX is the pid %d, ECX %ld, EDX 0x%lx, EIP after int 0x80 %d\n",
           regs.eax, regs.ebx == child, regs.ecx, (unsigned long)regs.edx,
           regs.eip == (long)after_stop);
    printf("PEEKDATA 0x%lx\n", (unsigned long)ptrace(PTRACE_PEEKDATA, child, &global_word, 0));
    printf("POKEDATA %ld\n", ptrace(PTRACE_POKEDATA, child, &global_word, (void*)0x5678));
    printf("POKEDATA at the page end %ld\n",
           ptrace(PTRACE_POKEDATA, child, pages + 4096 - 4, (void*)0x11223344));
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

static void run_labelled(void)
{
    __asm__ volatile(".globl step_one\nstep_one: nop\n"
                     ".globl step_two\nstep_two: nop\n"
                     ".globl step_three\nstep_three: nop\n");
}

static void single_steps(void)
{
    pid_t child = traced_child(run_labelled);
    struct user_regs_struct regs;
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    /* Go on to the first label, then step through the others. */
    regs.eip = (long)step_one;
    ptrace(PTRACE_SETREGS, child, 0, &regs);
    const char* labels[] = {"step_two", "step_three"};
    char* addresses[] = {step_two, step_three};
    for (int i = 0; i < 2; ++i) {
        ptrace(PTRACE_SINGLESTEP, child, 0, 0);
        int status = 0;
        waitpid(child, &status, 0);
        ptrace(PTRACE_GETREGS, child, 0, &regs);
        printf("step: signal %d at %s %d\n", WIFSTOPPED(status) ? WSTOPSIG(status) : -1,
               labels[i], regs.eip == (long)addresses[i]);
    }
    ptrace(PTRACE_KILL, child, 0, 0);
    wait_for(child, "end");
}

static volatile int handler_runs;

static void on_usr1(int signo)
{
    (void)signo;
    ++handler_runs;
}

static void report_handler_runs(void)
{
    printf("child: handler ran %d\n", handler_runs);
    fflush(stdout);
}

/* A single step that delivers a signal with a handler stops at the handler's first
 * instruction, before it runs; the handler then runs once the tracer lets it. */
static void step_into_handler(void)
{
    signal(SIGUSR1, on_usr1);
    pid_t child = traced_child(report_handler_runs);
    ptrace(PTRACE_SINGLESTEP, child, 0, (void*)SIGUSR1);
    int status = 0;
    waitpid(child, &status, 0);
    struct user_regs_struct regs;
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    printf("step into the handler: signal %d at the handler %d\n",
           WIFSTOPPED(status) ? WSTOPSIG(status) : -1, regs.eip == (long)on_usr1);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

static void raw_calls(void)
{
    int result;
    __asm__ volatile("int $0x80" : "=a"(result) : "0"(20) : "memory");          /* getpid */
    __asm__ volatile("int $0x80" : "=a"(result) : "0"(4), "b"(1), "c"("x"), "d"(1)
                     : "memory");                                                /* write */
    __asm__ volatile("int $0x80" : "=a"(result) : "0"(6), "b"(-1) : "memory");   /* close */
    __asm__ volatile("int $0x80" : : "a"(252), "b"(3) : "memory");              /* exit_group */
}

static void syscall_stops(int sysgood)
{
    fflush(stdout);
    pid_t child = traced_child(raw_calls);
    if (sysgood)
        ptrace(PTRACE_SETOPTIONS, child, 0, (void*)PTRACE_O_TRACESYSGOOD);
    for (;;) {
        ptrace(PTRACE_SYSCALL, child, 0, 0);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFSTOPPED(status)) {
            report_stop("\nend", status);
            break;
        }
        struct user_regs_struct regs;
        ptrace(PTRACE_GETREGS, child, 0, &regs);
        printf("stop 0x%x orig_eax %ld eax %ld\n", WSTOPSIG(status), regs.orig_eax,
               regs.orig_eax == 20 ? (long)(regs.eax == child || regs.eax == -ENOSYS)
                                   : regs.eax);
        fflush(stdout);
    }
}

static void forking(void)
{
    pid_t grandchild = fork();
    if (grandchild == 0)
        _exit(7);
    waitpid(grandchild, 0, 0);
}

static void fork_events(void)
{
    pid_t child = traced_child(forking);
    ptrace(PTRACE_SETOPTIONS, child, 0, (void*)PTRACE_O_TRACEFORK);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "fork event");
    unsigned long grandchild = 0;
    ptrace(PTRACE_GETEVENTMSG, child, 0, &grandchild);
    wait_for((pid_t)grandchild, "new child");
    ptrace(PTRACE_CONT, (pid_t)grandchild, 0, 0);
    wait_for((pid_t)grandchild, "new child end");
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

static void vforking(void)
{
    pid_t grandchild = vfork();
    if (grandchild == 0)
        _exit(7);
    waitpid(grandchild, 0, 0);
}

/* Linux holds the vfork parent until its child is done: the child is let go first. */
static void vfork_events(void)
{
    pid_t child = traced_child(vforking);
    ptrace(PTRACE_SETOPTIONS, child, 0,
           (void*)(PTRACE_O_TRACEVFORK | PTRACE_O_TRACEVFORKDONE));
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "vfork event");
    unsigned long grandchild = 0;
    ptrace(PTRACE_GETEVENTMSG, child, 0, &grandchild);
    wait_for((pid_t)grandchild, "new child");
    ptrace(PTRACE_CONT, child, 0, 0);
    ptrace(PTRACE_CONT, (pid_t)grandchild, 0, 0);
    wait_for((pid_t)grandchild, "new child end");
    wait_for(child, "vfork done");
    unsigned long done = 0;
    ptrace(PTRACE_GETEVENTMSG, child, 0, &done);
    printf("vfork done names the new child: %d\n", done == grandchild);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

static unsigned int counted;

static void __attribute__((noinline)) counted_site(void)
{
    __asm__ volatile(".globl breakpoint_site\nbreakpoint_site: nop\n nop\n nop\n nop");
    ++counted;
}

/* The site runs often enough to be translated before the tracer writes into it. */
static void run_to_breakpoint(void)
{
    for (int i = 0; i < 1000; ++i)
        counted_site();
    stop_self();
    counted_site();
    printf("child: counted %u\n", counted);
}

static void breakpoint(void)
{
    pid_t child = traced_child(run_to_breakpoint);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "warmed up");
    errno = 0;
    long word = ptrace(PTRACE_PEEKTEXT, child, breakpoint_site, 0);
    printf("POKETEXT %ld\n",
           ptrace(PTRACE_POKETEXT, child, breakpoint_site, (void*)((word & ~0xffL) | 0xcc)));
    printf("planted %d\n", (ptrace(PTRACE_PEEKTEXT, child, breakpoint_site, 0) & 0xff) == 0xcc);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "breakpoint");
    struct user_regs_struct regs;
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    printf("EIP past the breakpoint %ld\n", regs.eip - (long)breakpoint_site);
    ptrace(PTRACE_POKETEXT, child, breakpoint_site, (void*)word);
    regs.eip = (long)breakpoint_site;
    ptrace(PTRACE_SETREGS, child, 0, &regs);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

static void exit_with_five(void)
{
    _exit(5);
}

static void die_of_sigterm(void)
{
    raise(SIGTERM);
}

/* The exit stop, with the wait status of the end to come as its event message. */
static void exit_events(void)
{
    void (*bodies[])(void) = {exit_with_five, die_of_sigterm};
    for (int i = 0; i < 2; ++i) {
        pid_t child = traced_child(bodies[i]);
        printf("SETOPTIONS %ld\n",
               ptrace(PTRACE_SETOPTIONS, child, 0, (void*)PTRACE_O_TRACEEXIT));
        ptrace(PTRACE_CONT, child, 0, 0);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSTOPPED(status) && WSTOPSIG(status) == SIGTERM) {
            report_stop("signal", status);
            ptrace(PTRACE_CONT, child, 0, (void*)SIGTERM);
            waitpid(child, &status, 0);
        }
        report_stop("exit event", status);
        unsigned long message = 0;
        ptrace(PTRACE_GETEVENTMSG, child, 0, &message);
        printf("exit message 0x%lx\n", message);
        ptrace(PTRACE_CONT, child, 0, 0);
        wait_for(child, "end");
    }
}

static void loop_for_ever(void)
{
    for (;;)
        pause();
}

static void print_state(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* stat = fopen(path, "r");
    char state = '?';
    if (stat != NULL) {
        fscanf(stat, "%*d %*s %c", &state);
        fclose(stat);
    }
    printf("stopped %s\n", state == 'T' || state == 't' ? "yes" : "no");
}

static void attach_detach(void)
{
    pid_t child = fork();
    if (child == 0)
        loop_for_ever();
    usleep(100000);
    printf("ATTACH %ld\n", ptrace(PTRACE_ATTACH, child, 0, 0));
    wait_for(child, "attach");
    print_state(child);
    printf("DETACH %ld\n", ptrace(PTRACE_DETACH, child, 0, 0));
    usleep(100000);
    print_state(child);
    printf("ATTACH %ld\n", ptrace(PTRACE_ATTACH, child, 0, 0));
    wait_for(child, "attach again");
    ptrace(PTRACE_CONT, child, 0, 0);
    kill(child, SIGSTOP);
    wait_for(child, "kill SIGSTOP");
    ptrace(PTRACE_KILL, child, 0, 0);
    wait_for(child, "end");
}

/* A tracer that is not the tracee's parent (a sibling attached to it) sees the tracee's death
 * by a SIGKILL the parent sends; the parent reaps it after the tracer has. */
static void sibling_killed(void)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    pid_t tracee = fork();
    if (tracee == 0)
        loop_for_ever();
    pid_t tracer = fork();
    if (tracer == 0) {
        /* A wait that never ends is the fault: the alarm ends it instead. */
        alarm(20);
        printf("ATTACH %ld\n", ptrace(PTRACE_ATTACH, tracee, 0, 0));
        wait_for(tracee, "attach");
        printf("CONT %ld\n", ptrace(PTRACE_CONT, tracee, 0, 0));
        if (write(ready[1], "r", 1) != 1)
            _exit(2);
        wait_for(tracee, "tracer sees");
        _exit(0);
    }
    char byte;
    if (read(ready[0], &byte, 1) != 1)
        return;
    kill(tracee, SIGKILL);
    wait_for(tracer, "tracer");
    wait_for(tracee, "parent sees");
}

static void expect_error(const char* what, long result)
{
    printf("%s: %ld %s\n", what, result, result == -1 ? strerror(errno) : "");
}

static void errors(void)
{
    pid_t child = traced_child(print_memory);
    expect_error("CONT 65", ptrace(PTRACE_CONT, child, 0, (void*)65));
    expect_error("POKEUSR 68", ptrace(PTRACE_POKEUSER, child, (void*)68, 0));
    expect_error("ATTACH 1", ptrace(PTRACE_ATTACH, 1, 0, 0));
    expect_error("ATTACH self", ptrace(PTRACE_ATTACH, getpid(), 0, 0));
    expect_error("ATTACH absent", ptrace(PTRACE_ATTACH, 0x7ffffff0, 0, 0));
    struct user_fpxregs_struct fpx;
    expect_error("GETFPXREGS", ptrace(PTRACE_GETFPXREGS, child, 0, &fpx));
    siginfo_t info;
    expect_error("GETSIGINFO", ptrace(PTRACE_GETSIGINFO, child, 0, &info));
    expect_error("SETREGS from read-only", ptrace(PTRACE_SETREGS, child, 0, (void*)read_only));
    errno = 0;
    expect_error("PEEKDATA unmapped", ptrace(PTRACE_PEEKDATA, child, (void*)16, 0));
    expect_error("POKEDATA unmapped", ptrace(PTRACE_POKEDATA, child, (void*)16, 0));
    expect_error("CONT untraced", ptrace(PTRACE_CONT, getppid(), 0, 0));
    expect_error("CONT 0", ptrace(PTRACE_CONT, 0, 0, 0));
    expect_error("CONT -5", ptrace(PTRACE_CONT, -5, 0, 0));
    expect_error("SETOPTIONS 0x3f", ptrace(PTRACE_SETOPTIONS, child, 0, (void*)0x3f));
    ptrace(PTRACE_SETOPTIONS, child, 0, 0);
    expect_error("CONT 64", ptrace(PTRACE_CONT, child, 0, (void*)64));
    wait_for(child, "end");
}

/* Segment registers a tracer writes are loaded when the tracee runs on: ES null and FS the flat
 * data selector, which the child reads through. */
static void print_segments(void)
{
    unsigned int es, fs, through_fs;
    __asm__ volatile("movl %%es, %0\n\tmovl %%fs, %1\n\tmovl %%fs:global_word, %2"
                     : "=r"(es), "=r"(fs), "=r"(through_fs));
    __asm__ volatile("movl %%ds, %%eax\n\tmovl %%eax, %%es" ::: "eax"); /* the C library's */
    printf("child: es 0x%x, fs 0x%x, global through fs 0x%x\n", es & 0xffff, fs & 0xffff, through_fs);
    fflush(stdout);
}

static void segment_writes(void)
{
    global_word = 0x1234;
    pid_t child = traced_child(print_segments);
    struct user_regs_struct regs;
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    regs.xes = 0;
    regs.xfs = 0x2b;
    printf("SETREGS %ld\n", ptrace(PTRACE_SETREGS, child, 0, &regs));
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    printf("GETREGS es 0x%lx fs 0x%lx\n", (unsigned long)regs.xes, (unsigned long)regs.xfs);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

/* The user area a tracer reads and writes: selectors user mode cannot hold and words past the
 * registers are refused as Linux refuses them, SETREGS stops at the first refused word, and
 * a tracer changes only the flags a program may change (not ID). */
#define ID_FLAG 0x200000

static unsigned long read_eflags(void)
{
    unsigned long flags;
    __asm__ volatile("pushfl\n\tpopl %0" : "=r"(flags));
    return flags;
}

static void write_eflags(unsigned long flags)
{
    __asm__ volatile("pushl %0\n\tpopfl" ::"r"(flags) : "cc");
}

static void id_after_tracer(void)
{
    printf("child: ID 0x%lx\n", read_eflags() & ID_FLAG);
    write_eflags(read_eflags() & ~ID_FLAG);
    printf("child: ID cleared 0x%lx\n", read_eflags() & ID_FLAG);
    fflush(stdout);
}

static void id_set_then_stop(void)
{
    write_eflags(read_eflags() | ID_FLAG);
    stop_self();
    id_after_tracer();
}

struct regs_row {
    const char* what;
    unsigned int word;
    unsigned int value;
};

static void user_area_words(void)
{
    printf("start: ID 0x%lx\n", read_eflags() & ID_FLAG);
    write_eflags(read_eflags() | ID_FLAG);
    printf("toggled: ID 0x%lx\n", read_eflags() & ID_FLAG);
    write_eflags(read_eflags() & ~ID_FLAG);
    pid_t child = traced_child(id_set_then_stop);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "ID set");
    struct user_regs_struct saved, regs;
    ptrace(PTRACE_GETREGS, child, 0, &saved);
    printf("GETREGS eflags ID and IF 0x%lx\n", saved.eflags & (ID_FLAG | 0x200));
    /* Each row changes EBX and one more word: the words before a refused one are written. */
    static const struct regs_row rows[] = {
        {"es rpl 0", 8, 0x1234},    {"ds rpl 1", 7, 0x29},    {"cs null", 13, 0},
        {"ss null", 16, 0},         {"ss rpl 2", 16, 0x2a},   {"es null", 8, 0},
        {"ds high bits", 7, 0x1002b}, {"fs ffff", 9, 0xfffff}, {"eflags all", 14, 0xfffffeff},
        {"eflags none", 14, 0},
    };
    for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        regs = saved;
        regs.ebx = 0x1000 + i;
        ((unsigned long*)&regs)[rows[i].word] = rows[i].value;
        long result = ptrace(PTRACE_SETREGS, child, 0, &regs);
        int error = result == -1 ? errno : 0;
        ptrace(PTRACE_GETREGS, child, 0, &regs);
        printf("SETREGS %s: %ld %s; ebx 0x%lx word 0x%lx\n", rows[i].what, result,
               error ? strerror(error) : "", regs.ebx, ((unsigned long*)&regs)[rows[i].word]);
        ptrace(PTRACE_SETREGS, child, 0, &saved);
    }
    static const struct regs_row pokes[] = {
        {"ds rpl 0", 28, 0x10}, {"cs null", 52, 0},      {"ss rpl 1", 64, 0x29},
        {"gs 2b", 40, 0x2b},    {"eflags", 56, 0x200ad7}, {"u_fpvalid", 68, 1},
        {"dr4", 268, 0},        {"dr7 0", 280, 0},       {"end", 284, 0},
        {"past end", 288, 0},   {"unaligned", 30, 0},
    };
    for (unsigned int i = 0; i < sizeof pokes / sizeof pokes[0]; ++i) {
        errno = 0;
        expect_error(pokes[i].what, ptrace(PTRACE_POKEUSER, child, (void*)pokes[i].word,
                                           (void*)pokes[i].value));
        errno = 0;
        long word = ptrace(PTRACE_PEEKUSER, child, (void*)pokes[i].word, 0);
        printf("  PEEKUSER %u: 0x%lx %s\n", pokes[i].word, word, errno ? strerror(errno) : "");
        ptrace(PTRACE_SETREGS, child, 0, &saved);
    }
    errno = 0;
    printf("PEEKUSER dr6: 0x%lx %d\n", ptrace(PTRACE_PEEKUSER, child, (void*)276, 0), errno);
    regs = saved;
    regs.eflags &= ~ID_FLAG;
    printf("SETREGS ID clear %ld\n", ptrace(PTRACE_SETREGS, child, 0, &regs));
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

int main(int argc, char** argv)
{
    const char* scene = argc > 1 ? argv[1] : "";
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (strcmp(scene, "peekpoke") == 0)
        peek_and_poke();
    else if (strcmp(scene, "singlestep") == 0)
        single_steps();
    else if (strcmp(scene, "handlerstep") == 0)
        step_into_handler();
    else if (strcmp(scene, "syscalls") == 0)
        syscall_stops(0);
    else if (strcmp(scene, "sysgood") == 0)
        syscall_stops(1);
    else if (strcmp(scene, "fork") == 0)
        fork_events();
    else if (strcmp(scene, "vfork") == 0)
        vfork_events();
    else if (strcmp(scene, "breakpoint") == 0)
        breakpoint();
    else if (strcmp(scene, "exit") == 0)
        exit_events();
    else if (strcmp(scene, "attach") == 0)
        attach_detach();
    else if (strcmp(scene, "sibling") == 0)
        sibling_killed();
    else if (strcmp(scene, "errors") == 0)
        errors();
    else if (strcmp(scene, "segments") == 0)
        segment_writes();
    else if (strcmp(scene, "userwords") == 0)
        user_area_words();
    else
        printf("scenes: peekpoke singlestep handlerstep syscalls sysgood fork vfork breakpoint exit attach sibling errors segments userwords\n");
    return 0;
}
