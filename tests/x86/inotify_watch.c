/* inotify on a directory of the world: the events of a new file and a write, with every header
 * field, a link watched itself, and a watch removed. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

/* Runs inotify calls in a fixed order and prints each outcome through show, which reads errno and
   so must follow the failing call directly. main queues events by creating and writing a file in a
   watched directory, then takes them in one read and walks the buffer. Descriptors are reduced to
   0 or -1, keeping their numbers out of the output. */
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
    mkdir("watched", 0755);
    int fd = inotify_init();
    show("init", fd >= 0 ? 0 : -1);
    int wd = inotify_add_watch(fd, "watched", IN_CREATE | IN_MODIFY);
    show("add", wd);
    int file = open("watched/f", O_CREAT | O_WRONLY, 0644);
    write(file, "data", 4);
    close(file);
    char buffer[512] __attribute__((aligned(8)));
    long got = read(fd, buffer, sizeof buffer);
    show("read", got);
    /* Records vary in size: the name is NUL-padded and len counts the padding, so "f" takes 16 +
       16 bytes. A failed read gives -1 and skips the loop. */
    for (char *p = buffer; p < buffer + got;) {
        struct inotify_event *e = (struct inotify_event *)p;
        printf("wd %d mask %x cookie %u len %u name %s\n", e->wd, e->mask, e->cookie, e->len,
               e->len ? e->name : "");
        p += sizeof *e + e->len;
    }
    symlink("nowhere", "dangling");
    /* Following the link fails because "nowhere" does not exist. */
    show("dangling followed", inotify_add_watch(fd, "dangling", IN_ATTRIB));
    show("dangling itself", inotify_add_watch(fd, "dangling", IN_ATTRIB | IN_DONT_FOLLOW));
    show("missing", inotify_add_watch(fd, "missing", IN_ATTRIB));
    show("rm", inotify_rm_watch(fd, wd));
    show("rm again", inotify_rm_watch(fd, wd));
    int fd1 = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    show("init1", fd1 >= 0 ? 0 : -1);
    /* With no watch there is nothing to read; IN_NONBLOCK makes this fail instead of waiting. */
    show("empty", read(fd1, buffer, sizeof buffer));
    show("init1 bad flag", inotify_init1(1));
    close(fd1);
    close(fd);
    unlink("dangling");
    unlink("watched/f");
    rmdir("watched");
    return 0;
}
