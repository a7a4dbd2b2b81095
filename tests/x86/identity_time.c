/* Identities and time through the C library, as relations that hold on any machine: the ids
 * agree with themselves, the group count with the group list, time() with gettimeofday,
 * clock() works and CLOCK_MONOTONIC does not go back. */
#define _GNU_SOURCE
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

int main(void)
{
    uid_t real = 0, effective = 0, saved = 0;
    printf("getresuid %d\n", getresuid(&real, &effective, &saved));
    printf("uid agrees %d, euid agrees %d\n", real == getuid(), effective == geteuid());
    gid_t greal = 0, geffective = 0, gsaved = 0;
    printf("getresgid %d\n", getresgid(&greal, &geffective, &gsaved));
    printf("gid agrees %d, egid agrees %d\n", greal == getgid(), geffective == getegid());
    int count = getgroups(0, NULL);
    gid_t *groups = malloc(sizeof(gid_t) * (count + 1));
    printf("group count agrees %d\n", count >= 0 && getgroups(count, groups) == count);
    free(groups);

    struct timeval now;
    time_t seconds = time(NULL);
    gettimeofday(&now, NULL);
    long apart = (long)(now.tv_sec - seconds);
    printf("time() within 2 s of gettimeofday %d\n", apart >= -2 && apart <= 2);
    printf("clock() works %d\n", clock() != (clock_t)-1);
    struct timespec first, second;
    clock_gettime(CLOCK_MONOTONIC, &first);
    clock_gettime(CLOCK_MONOTONIC, &second);
    printf("monotonic does not go back %d\n",
           second.tv_sec > first.tv_sec ||
               (second.tv_sec == first.tv_sec && second.tv_nsec >= first.tv_nsec));
    return 0;
}
