/* A file the program holds open gets a name by linkat: through its /proc/self/fd/N link
 * followed (the way to name an O_TMPFILE file) and, as root, by the descriptor with
 * AT_EMPTY_PATH. A descriptor of a file on another file system (/dev/null) answers EXDEV. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void report(const char *what, int result)
{
    printf("%s: %s\n", what, result == 0 ? "ok" : strerror(errno));
}

static void showName(const char *name)
{
    char text[16] = {0};
    int fd = open(name, O_RDONLY);
    if (fd < 0) {
        printf("  %s: %s\n", name, strerror(errno));
        return;
    }
    printf("  %s reads \"%.*s\"\n", name, (int)read(fd, text, sizeof text - 1), text);
    close(fd);
    unlink(name);
}

/* A new unnamed file holding `text`, or -1. */
static int unnamed(const char *text)
{
    int fd = open(".", O_TMPFILE | O_RDWR, 0600);
    if (fd >= 0 && write(fd, text, strlen(text)) != (ssize_t)strlen(text)) {
        close(fd);
        return -1;
    }
    return fd;
}

int main(void)
{
    int fd = unnamed("first");
    if (fd < 0) {
        printf("O_TMPFILE: %s\n", strerror(errno));
        return 0;
    }
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    report("linkat /proc/self/fd/N followed", linkat(AT_FDCWD, link, AT_FDCWD, "named", AT_SYMLINK_FOLLOW));
    showName("named");
    report("again once named and removed", linkat(AT_FDCWD, link, AT_FDCWD, "named", AT_SYMLINK_FOLLOW));
    close(fd);
    fd = unnamed("second");
    snprintf(link, sizeof link, "/proc/%d/fd/%d", (int)getpid(), fd);
    report("linkat /proc/<pid>/fd/N followed", linkat(AT_FDCWD, link, AT_FDCWD, "named", AT_SYMLINK_FOLLOW));
    showName("named");
    close(fd);
    if (geteuid() == 0) {
        fd = unnamed("third");
        report("linkat AT_EMPTY_PATH", linkat(fd, "", AT_FDCWD, "named", AT_EMPTY_PATH));
        showName("named");
        close(fd);
        report("linkat AT_EMPTY_PATH of a closed descriptor", linkat(fd, "", AT_FDCWD, "named", AT_EMPTY_PATH));
    }
    report("linkat of a closed descriptor's link", linkat(AT_FDCWD, "/proc/self/fd/99", AT_FDCWD, "named", AT_SYMLINK_FOLLOW));
    int null = open("/dev/null", O_RDONLY);
    snprintf(link, sizeof link, "/proc/self/fd/%d", null);
    report("linkat of /dev/null", linkat(AT_FDCWD, link, AT_FDCWD, "named", AT_SYMLINK_FOLLOW));
    unlink("named");
    close(null);
    return 0;
}
