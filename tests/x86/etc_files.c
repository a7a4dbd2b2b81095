/* The account and resolver files as a program sees them: lookups through the C library and the
   files' own text. */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Looks up two users and two groups through the C library, then prints the first lines of
   /etc/passwd and /etc/group and the text of /etc/resolv.conf, so parsed entries and raw files
   appear together. A missing entry or file gets its own line and the later lookups still run. */
static void showUser(const char* name)
{
    struct passwd* p = getpwnam(name);
    if (p == NULL)
        printf("user %s: none\n", name);
    else
        printf("user %s: %u %u %s %s %s\n", name, (unsigned)p->pw_uid, (unsigned)p->pw_gid,
               p->pw_gecos, p->pw_dir, p->pw_shell);
}

static void showGroup(const char* name)
{
    struct group* g = getgrnam(name);
    if (g == NULL)
        printf("group %s: none\n", name);
    else
        printf("group %s: %u\n", name, (unsigned)g->gr_gid);
}

static void showFirstLine(const char* path)
{
    char line[512];
    FILE* f = fopen(path, "r");
    if (f == NULL) {
        printf("%s: open errno %d\n", path, errno);
        return;
    }
    if (fgets(line, sizeof line, f) != NULL)
        printf("%s first: %s", path, line);
    fclose(f);
}

static void showWholeFile(const char* path)
{
    char text[4096];
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        printf("%s: open errno %d\n", path, errno);
        return;
    }
    ssize_t got = read(fd, text, sizeof text - 1);
    /* A failed read gives -1 and an empty file 0, and both end the text at index 0. A full read of
       4095 bytes puts the terminator at index 4095, which is why read is offered one byte less
       than the array. */
    text[got > 0 ? got : 0] = '\0';
    printf("%s (%d bytes):\n%s", path, (int)got, text);
    close(fd);
}

int main(void)
{
    showUser("worldonly");
    showUser("root");
    showGroup("worldgroup");
    showGroup("root");
    showFirstLine("/etc/passwd");
    showFirstLine("/etc/group");
    showWholeFile("/etc/resolv.conf");
    return 0;
}
