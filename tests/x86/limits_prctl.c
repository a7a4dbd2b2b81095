/* Limits and prctl: the open-file limit set and read back, a descriptor above a lowered limit,
 * an unlimited resource in ugetrlimit's form, the command name cut to fifteen characters and a
 * refused option. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    struct rlimit files = {256, 1024};
    show("setrlimit NOFILE 256 1024", setrlimit(RLIMIT_NOFILE, &files));
    struct rlimit got = {0, 0};
    show("getrlimit NOFILE", getrlimit(RLIMIT_NOFILE, &got));
    printf("limits: %lu %lu\n", (unsigned long)got.rlim_cur, (unsigned long)got.rlim_max);
    unsigned int old[2] = {0, 0};
    show("ugetrlimit NOFILE", syscall(191, RLIMIT_NOFILE, old));
    printf("limits: %u %u\n", old[0], old[1]);
    show("dup2 onto 200", dup2(1, 200));
    files.rlim_cur = 100;
    show("setrlimit NOFILE 100 1024", setrlimit(RLIMIT_NOFILE, &files));
    /* Descriptor 200 stays open on the host but is gone for the subject under the translator
     * (a unit test holds that); Linux keeps it usable. */
    show("dup2 onto 150", dup2(1, 150));
    show("open below the limit", open(".", O_RDONLY) < 100);
    struct rlimit core = {RLIM_INFINITY, RLIM_INFINITY};
    show("setrlimit CORE unlimited", setrlimit(RLIMIT_CORE, &core));
    show("ugetrlimit CORE", syscall(191, RLIMIT_CORE, old));
    printf("limits: %u %u\n", old[0], old[1]);
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    show("setrlimit NOFILE unlimited", setrlimit(RLIMIT_NOFILE, &unlimited));

    show("PR_SET_NAME", prctl(PR_SET_NAME, "twenty-two-characters!"));
    char name[32];
    memset(name, 'z', sizeof name);
    show("PR_GET_NAME", prctl(PR_GET_NAME, name));
    printf("name: %s (%zu), then %d\n", name, strlen(name), name[16] == 'z');
    show("PR_SET_ENDIAN", prctl(20, 0, 0, 0, 0));
    show("PR_SET_DUMPABLE 1", prctl(PR_SET_DUMPABLE, 1, 0, 0, 0));
    show("PR_GET_DUMPABLE", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    return 0;
}
