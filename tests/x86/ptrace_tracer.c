/* A tracer and its forked child (no exec): one scene per argument. Expected outputs are
 * Linux's, fixed, since qemu-i386 has no ptrace. */
#define _LARGEFILE64_SOURCE
#include <asm/ldt.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

/* Runs one ptrace scene, chosen by the first argument, and prints what tracer and tracee see. In
   the usual pattern traced_child returns a child held at a SIGSTOP it sent itself; the scene sets
   options, registers or memory, restarts it and waits for the next stop. Restarts need a stopped
   tracee, so restart and wait alternate. What the parent sets before the fork is inherited by the
   child, while later changes stay on their own side. The exec scenes run this program again with
   `reexec` or `exited` as its scene. */
#define MARKER 0xfeedface
/* An index in 32-bit words. PEEKUSER wants a byte offset, so it is used as 4 * 11 = 44. */
#define ORIG_EAX_SLOT 11

/* Volatile, so that the child loads the value from memory after its stop and sees what the tracer
   wrote meanwhile. */
volatile unsigned int global_word = 0x1234abcd;
/* Seventeen words are 68 bytes, the size of i386's user_regs_struct, so errors can pass this as
   the source of a SETREGS. */
static const unsigned int read_only[17] = {1};
/* Two whole pages, aligned so that pages + 4096 is a true page boundary for the accesses around
   it. */
static unsigned char pages[8192] __attribute__((aligned(4096)));

/* These labels are defined inside asm statements. Declared as arrays, their names give the address
   itself, which is what EIP is compared with. */
extern char after_stop[];
extern char step_one[], step_two[], step_three[];
extern char breakpoint_site[];

/* kill(getpid(), SIGSTOP) through int 0x80 with EDX holding the marker. */
static void __attribute__((noinline)) stop_self(void)
{
    /* The function must not be inlined: a second copy would define the global label after_stop
       again, which the assembler refuses. */
    int pid = getpid();
    int result;
    __asm__ volatile("int $0x80\n\t.globl after_stop\nafter_stop:"
                     : "=a"(result)
                     : "0"(37), "b"(pid), "c"(SIGSTOP), "d"(MARKER)
                     : "memory");
}

static void report_stop(const char* what, int status)
{
    /* An event stop carries its event number in the status above bit 16; here it is moved to just
       above the signal. A fork event (1) with SIGTRAP (5) prints 0x105, an exit event (6) prints
       0x605, and a plain stop prints the signal alone. */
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
    /* If waitpid fails, status keeps this 0 and the report after the errno line reads "exited 0". */
    int status = 0;
    pid_t got = waitpid(child, &status, __WALL);
    if (got != child)
        printf("%s: waitpid gave %d (errno %d)\n", what, (int)got, errno);
    report_stop(what, status);
    return got;
}

/* Forks a child that asks to be traced, stops itself, and once restarted runs `body` and exits
   with 0. The parent has already consumed the first stop when this returns, so the caller may
   issue requests at once. A restart with signal 0 drops the SIGSTOP and lets the child go on into
   `body`. */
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
        /* _exit does not flush stdio, so what `body` prints has to end in a newline on the
           line-buffered stdout or be flushed before it returns. */
        _exit(0);
    }
    wait_for(child, "first stop");
    return child;
}

static void print_memory(void)
{
    /* Starts 8 bytes before the page boundary, so first[0] and first[1] are the last words of the
       first page and first[2] is the first word of the second. */
    unsigned int* first = (unsigned int*)(pages + 4096 - 8);
    printf("child: global 0x%x, around the page end 0x%x 0x%x 0x%x\n", global_word, first[0],
           first[1], first[2]);
    fflush(stdout);
}

static void peek_and_poke(void)
{
    /* The child inherits this pattern through fork. After the poke at the page end it should print
       0xaaaaaaaa 0x11223344 0xaaaaaaaa: the last word of the page changed and its neighbours on
       both sides kept. */
    memset(pages, 0xaa, sizeof pages);
    pid_t child = traced_child(print_memory);
    errno = 0;
    /* The C library returns the word read as the result, so -1 can be data as well as a failure;
       that is why errno is cleared before peeks. */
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
    /* Writing EIP carries the child straight from inside stop_self to step_one, past the return
       and the call of run_labelled. */
    ptrace(PTRACE_SETREGS, child, 0, &regs);
    const char* labels[] = {"step_two", "step_three"};
    char* addresses[] = {step_two, step_three};
    for (int i = 0; i < 2; ++i) {
        /* Each nop is one instruction, so the first step goes from step_one to step_two and the
           second to step_three. */
        ptrace(PTRACE_SINGLESTEP, child, 0, 0);
        int status = 0;
        waitpid(child, &status, 0);
        ptrace(PTRACE_GETREGS, child, 0, &regs);
        printf("step: signal %d at %s %d\n", WIFSTOPPED(status) ? WSTOPSIG(status) : -1,
               labels[i], regs.eip == (long)addresses[i]);
    }
    /* The child was moved to the labels while still on the stack frame of stop_self, so it is
       ended here and not left to return from there. */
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
    /* Installed before the fork, so the child has the handler from its start. The tracer then
       passes SIGUSR1 with the step, in place of the SIGSTOP the child stopped for. */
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
    /* Issues the calls directly, so no calls of the C library come between them. The tracer sees
       an entry and an exit stop for the first three and an entry stop for exit_group, which does
       not return. */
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
    /* With this option a system-call stop reports SIGTRAP | 0x80, printed as 0x85; without it the
       stop is a bare 0x5 and looks like other traps. */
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
        /* For getpid (20) EAX holds -ENOSYS at the entry and the pid at the exit. The pid changes
           from run to run, so both good values print as 1. */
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
    /* The fork then stops the child with an event and attaches the new process to this tracer as
       well, beginning with a stop of its own. The event message holds its pid. */
    ptrace(PTRACE_SETOPTIONS, child, 0, (void*)PTRACE_O_TRACEFORK);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "fork event");
    unsigned long grandchild = 0;
    ptrace(PTRACE_GETEVENTMSG, child, 0, &grandchild);
    wait_for((pid_t)grandchild, "new child");
    /* The new process is run to its end while the child is still held at the event, so the order
       of the lines does not depend on scheduling. */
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
    /* Two options give two stops: one when the new process is made and one when the parent is
       released from the vfork. The second cannot come before the new process has ended, so it is
       waited for last. */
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
    /* The four nops fill four bytes, so the word the tracer reads and writes at the label covers
       nothing but these nops. */
    __asm__ volatile(".globl breakpoint_site\nbreakpoint_site: nop\n nop\n nop\n nop");
    ++counted;
}

/* The site runs often enough to be translated before the tracer writes into it. */
static void run_to_breakpoint(void)
{
    for (int i = 0; i < 1000; ++i)
        counted_site();
    /* The second stop comes after the 1000 warm-up runs and gives the tracer its moment to write.
       The run after it hits the breakpoint, and with the nop put back the count ends at 1001. */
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
    /* The low byte of the little-endian word is the first byte in memory: 0x90909090 becomes
       0x909090cc, an int3 followed by three untouched nops. */
    printf("POKETEXT %ld\n",
           ptrace(PTRACE_POKETEXT, child, breakpoint_site, (void*)((word & ~0xffL) | 0xcc)));
    printf("planted %d\n", (ptrace(PTRACE_PEEKTEXT, child, breakpoint_site, 0) & 0xff) == 0xcc);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "breakpoint");
    struct user_regs_struct regs;
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    /* int3 is one byte long and reports with EIP already past it, so the difference is 1. */
    printf("EIP past the breakpoint %ld\n", regs.eip - (long)breakpoint_site);
    ptrace(PTRACE_POKETEXT, child, breakpoint_site, (void*)word);
    /* The original byte is back, but EIP stands one byte behind it; it is set back so that the
       replaced instruction runs after all. */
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
    /* The event message has the form of a wait status: _exit(5) gives 0x500, and death by SIGTERM
       (15) gives 0xf. */
    void (*bodies[])(void) = {exit_with_five, die_of_sigterm};
    for (int i = 0; i < 2; ++i) {
        pid_t child = traced_child(bodies[i]);
        printf("SETOPTIONS %ld\n",
               ptrace(PTRACE_SETOPTIONS, child, 0, (void*)PTRACE_O_TRACEEXIT));
        ptrace(PTRACE_CONT, child, 0, 0);
        int status = 0;
        waitpid(child, &status, 0);
        /* The SIGTERM stops the tracee before it takes effect. The tracer has to hand it on with
           the restart; with 0 the signal would be dropped and the child would exit normally. */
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
        /* Skips the pid and the name in parentheses; the state is the third item. '?' stays in
           place if the file cannot be opened or parsed, and prints as "no". */
        fscanf(stat, "%*d %*s %c", &state);
        fclose(stat);
    }
    /* 'T' is a stop by a signal and 't' a stop under a tracer; both count as stopped. */
    printf("stopped %s\n", state == 'T' || state == 't' ? "yes" : "no");
}

static void attach_detach(void)
{
    pid_t child = fork();
    if (child == 0)
        loop_for_ever();
    /* Gives the child time to reach pause before the attach. */
    usleep(100000);
    printf("ATTACH %ld\n", ptrace(PTRACE_ATTACH, child, 0, 0));
    wait_for(child, "attach");
    print_state(child);
    printf("DETACH %ld\n", ptrace(PTRACE_DETACH, child, 0, 0));
    /* DETACH with signal 0 drops the SIGSTOP of the attach, so after this delay the child should
       be found running on, not stopped. */
    usleep(100000);
    print_state(child);
    printf("ATTACH %ld\n", ptrace(PTRACE_ATTACH, child, 0, 0));
    wait_for(child, "attach again");
    ptrace(PTRACE_CONT, child, 0, 0);
    /* While the child is traced, this SIGSTOP is reported to the tracer first and appears as an
       ordinary stop with that signal. */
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
    /* Tracee and tracer are both children of this process, so it stays the tracee's real parent
       while the sibling traces it. */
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
    /* The byte comes after the tracer has attached and restarted the tracee, so the SIGKILL below
       cannot arrive before the tracing is in place. */
    if (read(ready[0], &byte, 1) != 1)
        return;
    kill(tracee, SIGKILL);
    /* Waiting for the tracer first means that it has collected the tracee's end before the parent
       asks for it. */
    wait_for(tracer, "tracer");
    wait_for(tracee, "parent sees");
}

static void expect_error(const char* what, long result)
{
    /* The error text is added just for -1. The call is made while the arguments are evaluated, so
       errno is still the one it left. */
    printf("%s: %ld %s\n", what, result, result == -1 ? strerror(errno) : "");
}

static void errors(void)
{
    pid_t child = traced_child(print_memory);
    /* Linux numbers signals up to 64, so 65 is refused here, while the 64 near the end is accepted
       and, having no handler, ends the child. */
    expect_error("CONT 65", ptrace(PTRACE_CONT, child, 0, (void*)65));
    /* Offset 68 is 17 * 4, the first byte after the general registers in the user area. */
    expect_error("POKEUSR 68", ptrace(PTRACE_POKEUSER, child, (void*)68, 0));
    expect_error("ATTACH 1", ptrace(PTRACE_ATTACH, 1, 0, 0));
    expect_error("ATTACH self", ptrace(PTRACE_ATTACH, getpid(), 0, 0));
    expect_error("ATTACH absent", ptrace(PTRACE_ATTACH, 0x7ffffff0, 0, 0));
    struct user_fpxregs_struct fpx;
    expect_error("GETFPXREGS", ptrace(PTRACE_GETFPXREGS, child, 0, &fpx));
    siginfo_t info;
    expect_error("GETSIGINFO", ptrace(PTRACE_GETSIGINFO, child, 0, &info));
    expect_error("SETREGS from read-only", ptrace(PTRACE_SETREGS, child, 0, (void*)read_only));
    /* The peek that follows may return -1 as data, so the errors of the calls before it are
       cleared away. */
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
    /* Takes both selectors and the word read through FS in a single statement, before other code
       could change a segment register. */
    __asm__ volatile("movl %%es, %0\n\tmovl %%fs, %1\n\tmovl %%fs:global_word, %2"
                     : "=r"(es), "=r"(fs), "=r"(through_fs));
    /* ES is put back to the value of DS before printf, because string instructions in the C
       library store through ES and would fault with a null selector. */
    __asm__ volatile("movl %%ds, %%eax\n\tmovl %%eax, %%es" ::: "eax"); /* the C library's */
    printf("child: es 0x%x, fs 0x%x, global through fs 0x%x\n", es & 0xffff, fs & 0xffff, through_fs);
    fflush(stdout);
}

static void segment_writes(void)
{
    /* Set before the fork, so the child holds 0x1234 too and should print it when it reads through
       FS. */
    global_word = 0x1234;
    pid_t child = traced_child(print_segments);
    struct user_regs_struct regs;
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    regs.xes = 0;
    /* 0x2b is entry 5 of the global descriptor table with privilege level 3, as its low three bits
       are 011. */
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
    /* The tracer's last SETREGS asks for ID clear, which a tracer may not change, so the bit the
       child set itself should still show. The child's own popfl then does clear it. */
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

/* One test case: a label, a place and a value. The unit of `word` depends on the table: an index
   of 32-bit words in the SETREGS rows, a byte offset in the POKEUSER rows, and a register number
   in debug_registers. */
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
    /* ID is cleared again before the fork, so the child starts without it and sets it by itself. */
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
        /* EBX is the first word of the set and gets a value of its own in each row, such as 0x1002
           for the third. Reading it back shows that words before a refused one were written. */
        regs.ebx = 0x1000 + i;
        ((unsigned long*)&regs)[rows[i].word] = rows[i].value;
        long result = ptrace(PTRACE_SETREGS, child, 0, &regs);
        /* errno is kept before the GETREGS below can overwrite it. */
        int error = result == -1 ? errno : 0;
        ptrace(PTRACE_GETREGS, child, 0, &regs);
        printf("SETREGS %s: %ld %s; ebx 0x%lx word 0x%lx\n", rows[i].what, result,
               error ? strerror(error) : "", regs.ebx, ((unsigned long*)&regs)[rows[i].word]);
        /* Puts the registers back, so a row that was accepted does not carry over into the next. */
        ptrace(PTRACE_SETREGS, child, 0, &saved);
    }
    static const struct regs_row pokes[] = {
        {"ds rpl 0", 28, 0x10}, {"cs null", 52, 0},      {"ss rpl 1", 64, 0x29},
        {"gs 2b", 40, 0x2b},    {"eflags", 56, 0x200ad7}, {"u_fpvalid", 68, 1},
        {"dr4", 268, 0},        {"dr7 0", 280, 0},       {"end", 284, 0},
        {"past end", 288, 0},   {"unaligned", 30, 0},
    };
    /* These offsets are in bytes: 52 is word 13, CS. The debug registers begin at 252, so DR7 is
       at 280 and 284 is the first offset after them; 30 is not a multiple of four. */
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

/* The siginfo of each kind of stop as the tracer reads it, and what the tracee's handler gets
 * when the tracer restarts it with the stopped signal (as it stands after SETSIGINFO) or
 * another one. Pids print as who they are. */
static pid_t siginfo_child_pid;

/* Turns a pid into a fixed word, so the output is the same from run to run. siginfo_child_pid has
   to be set before, or the child prints as "other". */
static const char* who(int pid)
{
    if (pid == 0)
        return "0";
    if (pid == siginfo_child_pid)
        return "child";
    if (pid == getppid() || pid == getpid())
        return "tracer";
    return "other";
}

static void on_siginfo(int signo, siginfo_t* info, void* context)
{
    (void)context;
    siginfo_child_pid = getpid();
    /* A code of 0 or below marks a signal sent by a process, and just then are the sender's pid
       and uid looked at. The value is read for codes below 0, such as SI_QUEUE, since a plain kill
       carries none. */
    printf("child: handler %d code %d pid %s uid %d value %d\n", signo, info->si_code,
           info->si_code <= 0 ? (info->si_pid == getpid() ? "child" : info->si_pid == getppid() ? "tracer" : "other") : "-",
           info->si_code <= 0 ? (int)(info->si_uid == getuid()) : -1,
           info->si_code < 0 ? info->si_value.sival_int : -1);
    fflush(stdout);
}

static void queue_and_raise(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_siginfo;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &action, 0);
    sigaction(SIGUSR2, &action, 0);
    union sigval value;
    value.sival_int = 7;
    /* The child sends the signals to itself unblocked, so each is taken before the next call. The
       tracer therefore meets the queued SIGUSR1, two SIGUSR2 and the SIGSTOP of stop_self in this
       order, and the last call supplies the system-call stops. */
    sigqueue(getpid(), SIGUSR1, value);
    kill(getpid(), SIGUSR2);
    kill(getpid(), SIGUSR2);
    stop_self();
    syscall(SYS_getppid);
}

static void print_siginfo(const char* what, pid_t child)
{
    siginfo_t info;
    /* The pattern makes words that GETSIGINFO leaves unwritten stand out as 0x5a5a5a5a. */
    memset(&info, 0x5a, sizeof info);
    long result = ptrace(PTRACE_GETSIGINFO, child, 0, &info);
    if (result != 0) {
        printf("%s: GETSIGINFO %s\n", what, strerror(errno));
        return;
    }
    const int* words = (const int*)&info;
    /* On i386 the part that depends on the signal begins at word 3: for a sent signal that is the
       pid, then the uid, then the value, so the queued 7 shows as word5. */
    printf("%s: signo %d errno %d code 0x%x word3 %s word4 %s word5 0x%x word6 0x%x\n", what,
           info.si_signo, info.si_errno, info.si_code, who(words[3]),
           words[4] == (int)getuid() ? "uid" : who(words[4]), words[5], words[6]);
}

static void wait_quietly(pid_t child, const char* what)
{
    int status = 0;
    waitpid(child, &status, 0);
    report_stop(what, status);
}

static void siginfo_stops(void)
{
    fflush(stdout);
    pid_t child = traced_child(queue_and_raise);
    siginfo_child_pid = child;
    print_siginfo("kill SIGSTOP", child);
    errno = 0;
    expect_error("GETSIGINFO unmapped", ptrace(PTRACE_GETSIGINFO, child, 0, (void*)16));
    expect_error("SETSIGINFO unmapped", ptrace(PTRACE_SETSIGINFO, child, 0, (void*)16));
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_quietly(child, "queued");
    print_siginfo("sigqueue SIGUSR1", child);
    siginfo_t info;
    ptrace(PTRACE_GETSIGINFO, child, 0, &info);
    /* The child is restarted with the signal it stopped for, so its handler gets the record as
       changed here and prints 99 instead of 7. */
    info.si_value.sival_int = 99;
    expect_error("SETSIGINFO value 99", ptrace(PTRACE_SETSIGINFO, child, 0, &info));
    print_siginfo("after SETSIGINFO", child);
    ptrace(PTRACE_CONT, child, 0, (void*)SIGUSR1);
    wait_quietly(child, "kill");
    print_siginfo("kill SIGUSR2", child);
    /* Another signal than the stop's: the tracer sent it. */
    ptrace(PTRACE_CONT, child, 0, (void*)SIGUSR1);
    wait_quietly(child, "kill again");
    ptrace(PTRACE_GETSIGINFO, child, 0, &info);
    /* The number is changed to the signal the restart will name. With the two equal, the record
       written here is kept; otherwise it would be replaced by one naming the tracer as the sender. */
    info.si_signo = SIGUSR1;
    info.si_code = SI_QUEUE;
    info.si_value.sival_int = 5;
    expect_error("SETSIGINFO to a queued SIGUSR1", ptrace(PTRACE_SETSIGINFO, child, 0, &info));
    ptrace(PTRACE_CONT, child, 0, (void*)SIGUSR1);
    wait_quietly(child, "stop_self");
    ptrace(PTRACE_SYSCALL, child, 0, 0);
    wait_quietly(child, "syscall entry");
    print_siginfo("syscall entry", child);
    /* Set between the entry and the exit of the same call, so the entry is reported as a plain
       SIGTRAP and the exit with 0x80 added. TRACEEXIT adds the event stop before the end. */
    ptrace(PTRACE_SETOPTIONS, child, 0, (void*)(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT));
    ptrace(PTRACE_SYSCALL, child, 0, 0);
    wait_quietly(child, "syscall exit");
    print_siginfo("syscall exit sysgood", child);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_quietly(child, "exit event");
    print_siginfo("exit event", child);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_quietly(child, "end");
}

/* The register sets by note type: whole and partial lengths, the length written back, and
 * the types and lengths Linux refuses. */
static void print_regset(const char* what, pid_t child, unsigned int type, unsigned int length)
{
    static unsigned char buffer[1024];
    /* The filler shows how far the kernel wrote: the count below runs to the first byte that still
       holds 0xa5. */
    memset(buffer, 0xa5, sizeof buffer);
    struct iovec iov = {buffer, length};
    errno = 0;
    long result = ptrace(PTRACE_GETREGSET, child, (void*)type, &iov);
    unsigned int written = 0;
    while (written < sizeof buffer && buffer[written] != 0xa5)
        ++written;
    printf("GETREGSET %s: %ld %s len %u, bytes up to %u\n", what, result,
           result ? strerror(errno) : "", (unsigned int)iov.iov_len, written);
}

static void tls_regset(pid_t child);

static void regsets(void)
{
    pid_t child = traced_child(print_memory);
    /* The general registers are 17 words of 4 bytes, 68 in all. Asking for 200 moves just these
       and brings the length down to 68, while 10 is refused because it is no multiple of 4. */
    print_regset("prstatus 68", child, 1, 68);
    print_regset("prstatus 200", child, 1, 200);
    print_regset("prstatus 8", child, 1, 8);
    print_regset("prstatus 0", child, 1, 0);
    print_regset("prstatus 10", child, 1, 10);
    print_regset("prfpreg 108", child, 2, 108);
    print_regset("prfpreg 300", child, 2, 300);
    print_regset("unknown type", child, 0x12345, 68);
    struct user_regs_struct regs, set;
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    struct iovec iov = {&set, sizeof set};
    ptrace(PTRACE_GETREGSET, child, (void*)1, &iov);
    printf("prstatus is GETREGS: %d\n", memcmp(&regs, &set, sizeof set) == 0);
    struct user_fpregs_struct fp, fpset;
    ptrace(PTRACE_GETFPREGS, child, 0, &fp);
    iov.iov_base = &fpset;
    iov.iov_len = sizeof fpset;
    ptrace(PTRACE_GETREGSET, child, (void*)2, &iov);
    printf("prfpreg is GETFPREGS: %d\n", memcmp(&fp, &fpset, sizeof fp) == 0);
    /* EBX alone (a partial set), then CWD through the whole x87 set. */
    unsigned long ebx = 0x5151;
    iov.iov_base = &ebx;
    /* EBX is the first word, so a length of 4 sets EBX alone and ECX must keep its value. */
    iov.iov_len = 4;
    expect_error("SETREGSET ebx", ptrace(PTRACE_SETREGSET, child, (void*)1, &iov));
    ptrace(PTRACE_GETREGS, child, 0, &set);
    printf("ebx 0x%lx, ecx kept %d\n", set.ebx, set.ecx == regs.ecx);
    /* The control word is the low 16 bits of this field, so 0x27f is the part to be read back. */
    fpset.cwd = 0xffff027f;
    iov.iov_base = &fpset;
    iov.iov_len = sizeof fpset;
    expect_error("SETREGSET cwd", ptrace(PTRACE_SETREGSET, child, (void*)2, &iov));
    ptrace(PTRACE_GETFPREGS, child, 0, &fp);
    printf("cwd 0x%lx\n", fp.cwd & 0xffff);
    iov.iov_len = 6;
    expect_error("SETREGSET length 6", ptrace(PTRACE_SETREGSET, child, (void*)1, &iov));
    /* Two pointers can be bad: here the iovec itself is at an unmapped address, while below the
       iovec is good and the buffer it names is not. */
    expect_error("GETREGSET iovec unmapped", ptrace(PTRACE_GETREGSET, child, (void*)1, (void*)16));
    iov.iov_base = (void*)16;
    iov.iov_len = 68;
    expect_error("GETREGSET buffer unmapped", ptrace(PTRACE_GETREGSET, child, (void*)1, &iov));
    tls_regset(child);
    /* Gives the child its own registers back, since the partial write above left 0x5151 in EBX. */
    ptrace(PTRACE_SETREGS, child, 0, &regs);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

/* The TLS set: three user_desc records, numbered from the first TLS slot. A write takes each
 * record's place as its slot, judges all records first (a 16-bit, code or not-present segment
 * is refused), and a record of zeros empties its slot. set_thread_area judges its record the
 * same way before it chooses a slot. Slot numbers differ between kernels: only their order is
 * shown. */
static void tls_regset(pid_t child)
{
    struct user_desc records[3];
    struct iovec iov = {records, sizeof records};
    long result = ptrace(PTRACE_GETREGSET, child, (void*)0x200, &iov);
    /* Later checks compare with this number instead of a constant, so the output does not depend
       on where the kernel's TLS slots begin. */
    const unsigned first = records[0].entry_number;
    printf("TLS set: %ld len %u, numbered in order %d\n", result, (unsigned)iov.iov_len,
           records[1].entry_number == first + 1 && records[2].entry_number == first + 2);
    struct {
        const char* what;
        unsigned length;
        /* The names run upwards from bit 0, with contents taking two bits. 0x51 is seg_32bit,
           limit_in_pages and useable; 0x50 lacks seg_32bit, 0x55 has contents 2 (code), and 0x71
           adds not present. */
        unsigned flags;  /* seg_32bit, contents, read_exec_only, limit_in_pages, not present, useable */
        unsigned base;
    } writes[] = {
        {"32-bit data", 48, 0x51, 0x12345000},
        {"16-bit data", 48, 0x50, 0x23456000},
        {"code", 48, 0x55, 0x23456000},
        {"not present", 48, 0x71, 0x23456000},
        {"first record only", 16, 0x50, 0x23456000},
        {"zeros", 48, 0, 0},
        {"length 20", 20, 0x51, 0x23456000},
    };
    for (unsigned i = 0; i < sizeof writes / sizeof writes[0]; i++) {
        struct user_desc set[3];
        iov.iov_base = set;
        iov.iov_len = sizeof set;
        /* Starts from the records in force, so the first and third are written back unchanged and
           the second alone is put to the test. */
        ptrace(PTRACE_GETREGSET, child, (void*)0x200, &iov);
        unsigned* words = (unsigned*)&set[1];
        /* A number that fits no slot here: the record's position decides, and the read back should
           still show first + 1. */
        words[0] = 99;  /* not read */
        words[1] = writes[i].base;
        words[2] = writes[i].base ? 0xfff : 0;
        words[3] = writes[i].flags;
        /* A record takes 16 bytes. A length of 16 covers the first record alone, so the altered
           second one is not written; 20 is no whole number of records. */
        iov.iov_len = writes[i].length;
        result = ptrace(PTRACE_SETREGSET, child, (void*)0x200, &iov);
        iov.iov_base = records;
        iov.iov_len = sizeof records;
        ptrace(PTRACE_GETREGSET, child, (void*)0x200, &iov);
        words = (unsigned*)&records[1];
        printf("SETREGSET TLS %s: %ld %s, slot 2 number %d base 0x%x limit 0x%x flags 0x%x\n",
               writes[i].what, result, result ? strerror(errno) : "", words[0] == first + 1,
               words[1], words[2], words[3] & 0x7f);
    }
    /* Uses the first four rows, which differ in their flags. These calls act on the tracer's own
       slots, not on the child's. */
    for (unsigned i = 0; i < 4; i++) {
        /* An entry number of -1 asks the kernel to choose a free slot and to write its number
           back, which is how the line below tells whether one was given. */
        unsigned record[4] = {(unsigned)-1, 0x34567000, 0xff, writes[i].flags};
        result = syscall(SYS_set_thread_area, record);
        printf("set_thread_area %s: %ld %s, given a slot %d\n", writes[i].what, result,
               result ? strerror(errno) : "", record[0] != (unsigned)-1);
        if (result == 0) {
            /* Base and limit 0 with 0x28 (read_exec_only and not present) is the empty record that
               frees the slot, so the next round can find one. */
            unsigned empty[4] = {record[0], 0, 0, 0x28};
            syscall(SYS_set_thread_area, empty);
        }
    }
}

/* Debug registers through the user area: the addresses and DR6 read back as written, DR4 and
 * DR5 do not exist, and DR7 is checked as Linux checks it (an enable whose length or type the
 * breakpoint cannot have, an address its length does not align). */
#define DEBUG_REG(n) (252 + 4 * (n))

static void debug_registers(void)
{
    pid_t child = traced_child(print_memory);
    /* The rows build on one another. "dr7 write unaligned" enables breakpoint 1 for 4-byte writes,
       and the second row put 0xc0000001 in DR1, which is no multiple of 4. In 0x40001, bit 0
       enables breakpoint 0, type 0 means execution, and the length bits say 2 bytes, which an
       execution breakpoint may not have. */
    static const struct regs_row rows[] = {
        {"dr0 text", 0, 0x08048000}, {"dr1 high", 1, 0xc0000001}, {"dr2 top", 2, 0xfffffffc},
        {"dr3 zero", 3, 0},          {"dr4", 4, 1},               {"dr5", 5, 1},
        {"dr6", 6, 0x4001},          {"dr7 reserved", 7, 0xfc00},
        {"dr7 exec len 2", 7, 0x40001}, {"dr7 io", 7, 0x20001}, {"dr7 write unaligned", 7, 0xd00004},
        {"dr7 write len 8", 7, 0x90001}, {"dr7 global", 7, 0x2},  {"dr7 off", 7, 0},
    };
    for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        errno = 0;
        expect_error(rows[i].what, ptrace(PTRACE_POKEUSER, child, (void*)DEBUG_REG(rows[i].word),
                                          (void*)rows[i].value));
        errno = 0;
        long word = ptrace(PTRACE_PEEKUSER, child, (void*)DEBUG_REG(rows[i].word), 0);
        printf("  dr%u: 0x%lx %s\n", rows[i].word, word, errno ? strerror(errno) : "");
    }
    /* The last row wrote 0 to DR7, so no breakpoint is enabled when the child runs on. */
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

/* The stops around an execve under PTRACE_SYSCALL: with TRACEEXEC the exec event comes inside
 * the call, between its entry and exit stops; without, a SIGTRAP follows the exit stop. */
static const char* program_path;

static void exec_self(void)
{
    execl(program_path, program_path, "exited", (char*)0);
    /* Reached just if execl fails; the 9 then shows in the tracer's last line. */
    _exit(9);
}

static void exec_stops(void)
{
    for (int with_event = 1; with_event >= 0; --with_event) {
        fflush(stdout);
        pid_t child = traced_child(exec_self);
        ptrace(PTRACE_SETOPTIONS, child, 0,
               (void*)(long)(PTRACE_O_TRACESYSGOOD | (with_event ? PTRACE_O_TRACEEXEC : 0)));
        /* Both rounds have three stops before the program runs on: entry, exec event and exit with
           the option, entry, exit and SIGTRAP without it. The event (4) prints as 0x405. */
        for (int i = 0; i < 3; ++i) {
            ptrace(PTRACE_SYSCALL, child, 0, 0);
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFSTOPPED(status)) {
                report_stop("end", status);
                break;
            }
            struct user_regs_struct regs;
            ptrace(PTRACE_GETREGS, child, 0, &regs);
            printf("stop 0x%x orig_eax %ld eax %ld\n", WSTOPSIG(status) | (status >> 16) << 8,
                   regs.orig_eax, regs.eax);
        }
        ptrace(PTRACE_CONT, child, 0, 0);
        wait_for(child, "end");
    }
}

/* A debugger's start: a vforked child asks to be traced and execs at once (the vfork parent is
 * held until then); the exec stops it with SIGTRAP. Here it execs again, as a shell started with
 * "exec PROGRAM" does, this time under TRACEEXEC. */
static void vfork_traceme_exec(void)
{
    fflush(stdout);
    /* The child runs on the parent's memory until its exec, so it does no more than ask to be
       traced and exec. */
    pid_t child = vfork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, 0, 0);
        execl(program_path, program_path, "reexec", (char*)0);
        _exit(9);
    }
    wait_for(child, "exec stop");
    struct user_regs_struct regs;
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    printf("orig_eax %ld eax %ld\n", regs.orig_eax, regs.eax);
    ptrace(PTRACE_SETOPTIONS, child, 0, (void*)PTRACE_O_TRACEEXEC);
    /* The program started by the first exec runs the scene `reexec`, whose exec of `exited` gives
       the event stop below. */
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "second exec");
    unsigned long former = 0;
    /* For an exec event the message is the thread's former id, which for this single-threaded
       child equals its pid. */
    ptrace(PTRACE_GETEVENTMSG, child, 0, &former);
    printf("event message names the child: %d\n", former == (unsigned long)child);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

/* The siginfo of the stops a debugger tells apart: a single step (TRAP_TRACE) and an int3
 * (SI_KERNEL, EIP after it), which it takes for its breakpoint. */
extern char after_int3[];

static void trap_once(void)
{
    __asm__ volatile("int3\n.globl after_int3\nafter_int3: nop");
}

static void show_stop_info(pid_t child, const char* what)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    ptrace(PTRACE_GETSIGINFO, child, 0, &info);
    struct user_regs_struct regs;
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    /* The comparison should give 1 for the int3, which stops just past itself, and 0 for the step,
       which is still inside stop_self. */
    printf("%s: signo %d code 0x%x, eip after int3 %d\n", what, info.si_signo, info.si_code,
           regs.eip == (long)after_int3);
}

static void trap_stops(void)
{
    pid_t child = traced_child(trap_once);
    ptrace(PTRACE_SINGLESTEP, child, 0, 0);
    wait_for(child, "step");
    show_stop_info(child, "step");
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "int3");
    show_stop_info(child, "int3");
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

/* A fault stop restarted without a signal runs the faulting store again; restarted with the
 * fault's own signal, the program's handler gets the fault's record, and without a handler the
 * program dies of it. */
static void on_fault(int signo, siginfo_t* info, void* context)
{
    (void)context;
    printf("child: handler %d code %d addr %p\n", signo, info->si_code, info->si_addr);
    /* Leaves from within the handler, as returning would run the faulting store again. */
    _exit(0);
}

static void fault_with_handler(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, 0);
    *(volatile int*)0x10 = 1;
    printf("child: store went through\n");
}

static void fault_unhandled(void)
{
    *(volatile int*)0x10 = 1;
    printf("child: store went through\n");
}

static void fault_restarts(void)
{
    pid_t child = traced_child(fault_with_handler);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "fault");
    siginfo_t info;
    memset(&info, 0, sizeof info);
    ptrace(PTRACE_GETSIGINFO, child, 0, &info);
    printf("fault: signo %d code %d addr %p\n", info.si_signo, info.si_code, info.si_addr);
    /* Signal 0 drops the SIGSEGV without running the handler. The store at 0x10 is tried again and
       faults again, which gives the second stop. */
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "fault again");
    ptrace(PTRACE_CONT, child, 0, (void*)SIGSEGV);
    wait_for(child, "handled");
    child = traced_child(fault_unhandled);
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "fault");
    ptrace(PTRACE_CONT, child, 0, (void*)SIGSEGV);
    wait_for(child, "unhandled");
}

/* A tracer reads and writes its stopped tracee's memory through /proc/<pid>/mem and the
 * thread's task/<tid>/mem (a debugger's way); an unmapped address answers EIO. */
static void proc_mem(void)
{
    pid_t child = traced_child(print_memory);
    const char* forms[] = {"/proc/%d/mem", "/proc/%d/task/%d/mem"};
    for (int i = 0; i < 2; ++i) {
        char path[64];
        snprintf(path, sizeof path, forms[i], child, child);
        int fd = open(path, O_RDWR);
        printf("open %s: %s\n", i ? "task file" : "process file", fd < 0 ? strerror(errno) : "ok");
        if (fd < 0)
            continue;
        unsigned int got = 0;
        /* The cast to an unsigned type keeps an address above 2 GiB positive when it is widened to
           the 64-bit offset. */
        int moved = (int)pread64(fd, &got, 4, (unsigned long)&global_word);
        printf("  pread %d 0x%x\n", moved, got);
        unsigned short half = 0x5678 + i;
        /* Writes across the middle of the word: 0x1234abcd becomes 0x125678cd in the first round,
           which the second round reads, and then 0x125679cd, which the child prints. */
        moved = (int)pwrite64(fd, &half, 2, (unsigned long)&global_word + 1);
        printf("  pwrite of two bytes %d\n", moved);
        errno = 0;
        moved = (int)pread64(fd, &got, 4, 16);
        printf("  pread unmapped %d %s\n", moved, strerror(errno));
        close(fd);
    }
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

/* The system-call stops around a handler's return: sigreturn (a plain handler) and
 * rt_sigreturn (SA_SIGINFO) stop at their entry and at their exit, which shows the frame's
 * registers (EAX the interrupted call's result) and no call in ORIG_EAX. */
static void on_usr1_info(int signo, siginfo_t* info, void* context)
{
    (void)signo, (void)info, (void)context;
}

static void handle_twice(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_usr1;
    sigaction(SIGUSR1, &action, 0);
    /* The first kill runs the plain handler, which returns by sigreturn. The second, after the
       change to SA_SIGINFO, returns by rt_sigreturn. */
    kill(getpid(), SIGUSR1);
    action.sa_sigaction = on_usr1_info;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &action, 0);
    kill(getpid(), SIGUSR1);
}

static void signal_return_stops(void)
{
    pid_t child = traced_child(handle_twice);
    ptrace(PTRACE_SETOPTIONS, child, 0, (void*)PTRACE_O_TRACESYSGOOD);
    /* -1 until the first signal stop, then the number of stops since the latest one. At 0 the next
       restart delivers SIGUSR1, and the first three stops after it are printed: the return's entry
       and exit and one more. */
    int after_signal = -1;
    /* The bound ends the loop even if the child does not; a child still stopped then is let go
       below. */
    for (int i = 0; i < 40; ++i) {
        ptrace(PTRACE_SYSCALL, child, 0, (void*)(long)(after_signal == 0 ? SIGUSR1 : 0));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFSTOPPED(status)) {
            report_stop("end", status);
            return;
        }
        if (WSTOPSIG(status) == SIGUSR1) {
            printf("signal stop\n");
            after_signal = 0;
            continue;
        }
        struct user_regs_struct regs;
        ptrace(PTRACE_GETREGS, child, 0, &regs);
        if (after_signal >= 0 && after_signal < 3)
            printf("  stop 0x%x orig_eax %ld eax %ld\n", WSTOPSIG(status), regs.orig_eax,
                   regs.eax);
        if (after_signal >= 0)
            ++after_signal;
    }
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

/* A signal given with the restart of a system-call stop (entry, then exit) reaches the handler
 * as the kernel's own (SI_KERNEL, no sender). */
static void show_usr1(int signo, siginfo_t* info, void* context)
{
    (void)context;
    printf("child: handler %d code 0x%x pid %d\n", signo, info->si_code, (int)info->si_pid);
}

static void getpid_twice(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = show_usr1;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &action, 0);
    /* Made through syscall(), so that both reach the kernel and give an entry and an exit stop,
       four in all. */
    syscall(SYS_getpid);
    syscall(SYS_getpid);
}

static void syscall_stop_signals(void)
{
    pid_t child = traced_child(getpid_twice);
    ptrace(PTRACE_SETOPTIONS, child, 0, (void*)PTRACE_O_TRACESYSGOOD);
    int getpid_stops = 0;
    long restart_signal = 0;
    for (int i = 0; i < 60; ++i) {
        int status = 0;
        ptrace(PTRACE_SYSCALL, child, 0, (void*)restart_signal);
        /* Cleared once used, so a signal is passed on with one restart and not repeated. */
        restart_signal = 0;
        waitpid(child, &status, 0);
        if (!WIFSTOPPED(status)) {
            report_stop("end", status);
            return;
        }
        /* With TRACESYSGOOD a system-call stop has 0x80 added, so what differs is a signal's own
           stop. A signal given at a system-call stop comes back here first and has to be passed on
           once more to reach the handler. */
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            siginfo_t info;
            memset(&info, 0, sizeof info);
            ptrace(PTRACE_GETSIGINFO, child, 0, &info);
            printf("signal stop %d code 0x%x pid %d\n", WSTOPSIG(status), info.si_code,
                   (int)info.si_pid);
            restart_signal = WSTOPSIG(status);
            continue;
        }
        struct user_regs_struct regs;
        ptrace(PTRACE_GETREGS, child, 0, &regs);
        if (regs.orig_eax != SYS_getpid)
            continue;
        /* The first call's entry, the second call's exit. */
        ++getpid_stops;
        /* Stops 1 and 2 are the first call's entry and exit, 3 and 4 the second call's, so 1 and 4
           cover one entry and one exit. */
        if (getpid_stops == 1 || getpid_stops == 4) {
            printf("getpid %s stop: restart with SIGUSR1\n", getpid_stops == 1 ? "entry" : "exit");
            restart_signal = SIGUSR1;
        }
    }
    ptrace(PTRACE_CONT, child, 0, 0);
    wait_for(child, "end");
}

int main(int argc, char** argv)
{
    const char* scene = argc > 1 ? argv[1] : "";
    /* Line buffering holds even when the output is a pipe or a file, so the lines of tracer and
       child come out in the order they are printed, and a fork copies no finished line still
       waiting in the buffer. */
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
    else if (strcmp(scene, "exec") == 0) {
        /* execl does not search PATH, so the name the program was started with has to work as a
           path. */
        program_path = argv[0];
        exec_stops();
    } else if (strcmp(scene, "syscallsignal") == 0)
        syscall_stop_signals();
    else if (strcmp(scene, "sigreturn") == 0)
        signal_return_stops();
    else if (strcmp(scene, "procmem") == 0)
        proc_mem();
    else if (strcmp(scene, "traps") == 0)
        trap_stops();
    else if (strcmp(scene, "faultrestart") == 0)
        fault_restarts();
    else if (strcmp(scene, "vforkexec") == 0) {
        program_path = argv[0];
        vfork_traceme_exec();
    } else if (strcmp(scene, "reexec") == 0) {
        execl(argv[0], argv[0], "exited", (char*)0);
        /* Reached just if execl fails. */
        return 9;
    } else if (strcmp(scene, "exited") == 0)
        return 0;
    else if (strcmp(scene, "siginfo") == 0)
        siginfo_stops();
    else if (strcmp(scene, "regset") == 0)
        regsets();
    else if (strcmp(scene, "debugregs") == 0)
        debug_registers();
    else if (strcmp(scene, "userwords") == 0)
        user_area_words();
    else
        printf("scenes: peekpoke singlestep handlerstep syscalls sysgood fork vfork breakpoint exit attach sibling errors segments userwords siginfo regset debugregs exec vforkexec traps faultrestart procmem sigreturn syscallsignal\n");
    return 0;
}
