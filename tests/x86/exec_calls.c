/* execve through the translator: the new program's arguments, environment and identity, scripts,
 * fork/exec/wait, system() and popen(), an exec while another thread blocks, the refusals, and
 * what survives an exec (descriptors, ignored signals, the root, the command name).
 * Run with one case name; a program started by a case gets a role name as its argv[0]. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static const char* self = "./exec_calls";

static void vendor(char out[13])
{
    unsigned a = 0, b, c, d;
    __asm__ volatile("cpuid" : "+a"(a), "=b"(b), "=c"(c), "=d"(d));
    memcpy(out, &b, 4);
    memcpy(out + 4, &d, 4);
    memcpy(out + 8, &c, 4);
    out[12] = 0;
}

/* The program an exec started: its argv, environment and CPUID vendor. */
static int showNewProgram(int argc, char** argv)
{
    char v[13];
    for (int i = 0; i < argc; ++i)
        printf("argv[%d] \"%s\"\n", i, argv[i]);
    for (char** e = environ; *e != NULL; ++e)
        printf("env \"%s\"\n", *e);
    vendor(v);
    printf("vendor \"%s\"\n", v);
    return 0;
}

/* After an exec: which descriptors stayed, SIGINT's disposition, the root and the name. */
static int showInherited(char** argv)
{
    int cloexecFd = atoi(argv[1]);
    int plainFd = atoi(argv[2]);
    struct sigaction sa;
    char name[17] = {0};
    printf("close-on-exec descriptor %s\n", fcntl(cloexecFd, F_GETFD) == -1 ? "closed" : "open");
    printf("plain descriptor %s\n", fcntl(plainFd, F_GETFD) == -1 ? "closed" : "open");
    sigaction(SIGINT, NULL, &sa);
    printf("SIGINT %s\n", sa.sa_handler == SIG_IGN ? "ignored" : "not ignored");
    printf("root holds the program: %s\n", access("/exec_calls", F_OK) == 0 ? "yes" : "no");
    prctl(PR_GET_NAME, name);
    printf("name \"%s\"\n", name);
    return 0;
}

static void execOrReport(const char* path, char** argv, char** envp)
{
    execve(path, argv, envp);
    printf("execve %s failed: %s\n", path, strerror(errno));
    exit(1);
}

static int caseExec(void)
{
    char* argv[] = {"b", "1", "2", NULL};
    char* envp[] = {"X=1", NULL};
    execOrReport(self, argv, envp);
    return 1;
}

static int caseScript(void)
{
    FILE* f = fopen("script.sh", "w");
    fputs("#!/bin/busybox sh\necho \"0=$0 1=$1\"\n", f);
    fclose(f);
    chmod("script.sh", 0755);
    char* argv[] = {"script.sh", "first", NULL};
    execOrReport("./script.sh", argv, environ);
    return 1;
}

static int caseFork(void)
{
    pid_t child = fork();
    if (child == 0) {
        char* argv[] = {"exit-with", "7", NULL};
        execOrReport(self, argv, environ);
    }
    int status = 0;
    waitpid(child, &status, 0);
    printf("child exited %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    status = system("echo from system; exit 3");
    printf("system status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    FILE* pipe = popen("echo from popen", "r");
    char line[64] = {0};
    fgets(line, sizeof line, pipe);
    printf("popen read %s", line);
    status = pclose(pipe);
    printf("popen status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

static int blocked[2];

static void* blockInRead(void* unused)
{
    char c;
    (void)unused;
    read(blocked[0], &c, 1);
    return NULL;
}

static int caseThread(void)
{
    pthread_t reader;
    pipe(blocked);
    pthread_create(&reader, NULL, blockInRead, NULL);
    char* argv[] = {"after-thread", NULL};
    char* envp[] = {NULL};
    execOrReport(self, argv, envp);
    return 1;
}

/* An ELF header of another machine: class, data order and machine as the kernel reads them. */
static void writeForeignElf(const char* path, int wide, int little, unsigned machine)
{
    unsigned char header[64] = {0x7f, 'E', 'L', 'F', (unsigned char)(wide ? 2 : 1),
                                (unsigned char)(little ? 1 : 2), 1};
    header[16] = little ? 2 : 0; /* ET_EXEC */
    header[17] = little ? 0 : 2;
    header[18] = (unsigned char)(little ? machine : machine >> 8);
    header[19] = (unsigned char)(little ? machine >> 8 : machine);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0755);
    write(fd, header, sizeof header);
    close(fd);
}

static void tryExec(const char* what, const char* path, char** argv, char** envp)
{
    execve(path, argv, envp);
    printf("%s: %s\n", what, strerror(errno));
}

static int caseErrors(void)
{
    char* argv[] = {"x", NULL};
    FILE* f = fopen("inner.sh", "w");
    fputs("#!/bin/busybox sh\necho \"inner script ran for $1\"\n", f);
    fclose(f);
    f = fopen("outer.sh", "w");
    fputs("#!./inner.sh\n", f);
    fclose(f);
    chmod("inner.sh", 0755);
    chmod("outer.sh", 0755);
    tryExec("missing file", "./no-such-program", argv, environ);
    tryExec("directory", "/tmp", argv, environ);
    writeForeignElf("ppc64-program", 1, 0, 21);
    writeForeignElf("x86-64-program", 1, 1, 62);
    tryExec("PowerPC program", "./ppc64-program", argv, environ);
    tryExec("x86-64 program", "./x86-64-program", argv, environ);

    /* 32 strings of 128 KiB - 1 pass the string limit but not the room of an 8 MiB stack. */
    static char* big[40];
    size_t length = 131071;
    for (int i = 0; i < 39; ++i) {
        big[i] = malloc(length + 1);
        memset(big[i], 'a', length);
        big[i][length] = 0;
    }
    big[39] = NULL;
    tryExec("arguments and environment above the limit", self, big, environ);
    /* One string of more than 32 pages, however much room is left. */
    char* tooLong = malloc(131073);
    memset(tooLong, 'b', 131072);
    tooLong[131072] = 0;
    char* single[] = {"x", tooLong, NULL};
    tryExec("one argument over 32 pages", self, single, environ);
    free(tooLong);
    /* Without a stack limit the room stops at 6 MiB: 50 strings of 128 KiB are too many. */
    struct rlimit stackLimit, unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    getrlimit(RLIMIT_STACK, &stackLimit);
    setrlimit(RLIMIT_STACK, &unlimited);
    static char* many[51];
    for (int i = 0; i < 50; ++i)
        many[i] = i < 39 ? big[i] : big[0];
    many[50] = NULL;
    tryExec("arguments above 6 MiB without a stack limit", self, many, environ);
    setrlimit(RLIMIT_STACK, &stackLimit);

    /* A pointer array whose end lies on an unmapped page. */
    char* page = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(page + 4096, 4096);
    char** runsOff = (char**)(page + 4096 - sizeof(char*));
    runsOff[0] = "x";
    tryExec("argv into an unmapped page", self, runsOff, environ);
    printf("still running\n");
    fflush(stdout);
    /* A script's interpreter may be a script: the chain runs, replacing this program. */
    tryExec("script interpreter is a script", "./outer.sh", argv, environ);
    return 0;
}

static int caseInherit(void)
{
    int cloexecFd = open(self, O_RDONLY | O_CLOEXEC);
    int plainFd = open(self, O_RDONLY);
    char a[16], b[16];
    snprintf(a, sizeof a, "%d", cloexecFd);
    snprintf(b, sizeof b, "%d", plainFd);
    signal(SIGINT, SIG_IGN);
    mkdir("inner", 0755);
    /* The program inside the new root, named longer than the kernel's 15 characters. */
    int in = open(self, O_RDONLY);
    int out = open("inner/exec_calls", O_WRONLY | O_CREAT | O_TRUNC, 0755);
    char buffer[4096];
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0)
        write(out, buffer, (size_t)n);
    close(in);
    close(out);
    symlink("exec_calls", "inner/a-long-program-name-here");
    if (chroot("inner") != 0 || chdir("/") != 0) {
        printf("chroot failed: %s\n", strerror(errno));
        return 1;
    }
    char* argv[] = {"inherited", a, b, NULL};
    execOrReport("/a-long-program-name-here", argv, environ);
    return 1;
}

int main(int argc, char** argv)
{
    /* Line by line: the programs an exec or a fork starts write to the same output. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (strcmp(argv[0], "b") == 0 || strcmp(argv[0], "after-thread") == 0)
        return showNewProgram(argc, argv);
    if (strcmp(argv[0], "exit-with") == 0)
        return atoi(argv[1]);
    if (strcmp(argv[0], "inherited") == 0)
        return showInherited(argv);
    self = argv[0];
    if (argc < 2)
        return 2;
    if (strcmp(argv[1], "exec") == 0)
        return caseExec();
    if (strcmp(argv[1], "script") == 0)
        return caseScript();
    if (strcmp(argv[1], "fork") == 0)
        return caseFork();
    if (strcmp(argv[1], "thread") == 0)
        return caseThread();
    if (strcmp(argv[1], "errors") == 0)
        return caseErrors();
    if (strcmp(argv[1], "inherit") == 0)
        return caseInherit();
    return 2;
}
