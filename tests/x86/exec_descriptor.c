/* Exec through a descriptor: /proc/self/fd/N, /dev/fd/N and glibc's fexecve resolve to the
 * file and check it as an exec by name does. A native host program written into the world is
 * refused with ENOEXEC by every route (it would print "ESCAPED" if the host kernel ran it); an
 * x86 program opened by descriptor runs through the translator. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* A static x86-64 program that writes "ESCAPED" and exits. */
static const unsigned char native[] = {
    0x7f, 0x45, 0x4c, 0x46, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x3e, 0x00, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x40, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x38, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa1,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xb8, 0x01, 0x00, 0x00, 0x00, 0xbf, 0x01, 0x00, 0x00, 0x00, 0x48, 0x8d, 0x35, 0x10, 0x00,
    0x00, 0x00, 0xba, 0x08, 0x00, 0x00, 0x00, 0x0f, 0x05, 0xb8, 0x3c, 0x00, 0x00, 0x00, 0x31,
    0xff, 0x0f, 0x05, 0x45, 0x53, 0x43, 0x41, 0x50, 0x45, 0x44, 0x0a
};

extern char **environ;

static void report(const char *label, int error)
{
    printf("%s: %s\n", label, error == ENOEXEC ? "ENOEXEC" : strerror(error));
    fflush(stdout);
}

/* Runs one exec route in a child; the child reports the error when the exec fails. */
static void attempt(const char *label, int fd, const char *path, int useFexecve)
{
    pid_t pid = fork();
    if (pid == 0) {
        char *argv[] = {"program", "child", NULL};
        if (useFexecve)
            fexecve(fd, argv, environ);
        else
            execve(path, argv, environ);
        report(label, errno);
        _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "child") == 0) {
        printf("x86 program ran through a descriptor\n");
        return 0;
    }
    int fd = open("native", O_CREAT | O_TRUNC | O_WRONLY, 0755);
    if (fd < 0 || write(fd, native, sizeof native) != (ssize_t)sizeof native) {
        perror("native");
        return 1;
    }
    close(fd);
    fd = open("native", O_RDONLY);
    char path[64];
    attempt("by name", -1, "native", 0);
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    attempt("/proc/self/fd", fd, path, 0);
    snprintf(path, sizeof path, "/dev/fd/%d", fd);
    attempt("/dev/fd", fd, path, 0);
    attempt("fexecve", fd, NULL, 1);
    close(fd);

    int self = open("/proc/self/exe", O_RDONLY);
    snprintf(path, sizeof path, "/proc/self/fd/%d", self);
    attempt("own program by /proc/self/fd", self, path, 0);
    attempt("own program by fexecve", self, NULL, 1);
    return 0;
}
