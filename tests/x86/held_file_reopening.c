// Opening a descriptor's file again through /proc/self/fd/N, /dev/fd/N and /dev/std*: Linux opens
// the file the descriptor holds, also where no path of the program's file system reaches it
// (standard streams redirected to files outside it, a file removed since it was opened).
// With "limits": such a file is never opened with more access than its descriptor holds.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int out = 1;

static void readAll(const char* what, int fd)
{
    char buffer[256];
    ssize_t got = read(fd, buffer, sizeof buffer - 1);
    buffer[got > 0 ? got : 0] = '\0';
    char* end = strchr(buffer, '\n');
    if (end)
        *end = '\0';
    dprintf(out, "%s: %zd \"%s\"\n", what, got, buffer);
}

static void tryOpen(const char* path, int flags, const char* how)
{
    int fd = open(path, flags);
    dprintf(out, "%s %s: %s\n", path, how, fd >= 0 ? "opened" : strerror(errno));
    if (fd >= 0)
        close(fd);
}

int main(int argc, char** argv)
{
    // Everything is written through a descriptor opened again on the standard output, in
    // append mode: the original descriptor's offset stays at 0.
    int reopened = open("/proc/self/fd/1", O_WRONLY | O_APPEND);
    if (reopened < 0) {
        printf("/proc/self/fd/1 for appending: %s\n", strerror(errno));
        return 1;
    }
    out = reopened;
    if (argc > 1 && strcmp(argv[1], "limits") == 0) {
        tryOpen("/proc/self/fd/0", O_WRONLY, "for writing");
        tryOpen("/dev/stdin", O_RDWR, "for reading and writing");
        tryOpen("/dev/fd/0", O_RDONLY | O_TRUNC, "truncated");
        tryOpen("/dev/stdout", O_RDONLY, "for reading");
        tryOpen("/proc/self/fd/0", O_RDONLY, "for reading");
        return 0;
    }
    int fd = open("/dev/stdin", O_RDONLY);
    if (fd < 0)
        dprintf(out, "/dev/stdin: %s\n", strerror(errno));
    else
        readAll("/dev/stdin", fd);
    fd = open("/dev/fd/0", O_RDONLY);
    if (fd < 0)
        dprintf(out, "/dev/fd/0: %s\n", strerror(errno));
    else
        readAll("/dev/fd/0 (its own offset)", fd);
    int err = open("/dev/stderr", O_WRONLY | O_APPEND);
    dprintf(out, "/dev/stderr: %s\n", err >= 0 ? "opened" : strerror(errno));
    if (err >= 0)
        dprintf(err, "written through /dev/stderr\n");

    int removed = open("removed.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (removed < 0 || write(removed, "kept after unlink\n", 18) != 18 || unlink("removed.txt") != 0) {
        dprintf(out, "removed.txt: %s\n", strerror(errno));
        return 1;
    }
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", removed);
    fd = open(link, O_RDONLY);
    if (fd < 0)
        dprintf(out, "removed file through its link: %s\n", strerror(errno));
    else
        readAll("removed file through its link", fd);
    return 0;
}
