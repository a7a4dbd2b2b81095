/* Files that may not run are refused with EACCES however they are named: a directory and a file
 * without execute bits by name, through their /proc/self/fd links (an open directory, an O_PATH
 * one, the file open for writing), and the working directory's and the root's links. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void tryExec(const char *what, const char *path)
{
    char *argv[] = {"x", NULL};
    errno = 0;
    execve(path, argv, NULL);
    printf("execve %s: %s\n", what, strerror(errno));
}

static void throughDescriptor(const char *what, int fd)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    tryExec(what, link);
}

int main(void)
{
    char directory[64], file[64];
    snprintf(directory, sizeof directory, "exec-refused-%d", (int)getpid());
    snprintf(file, sizeof file, "exec-refused-%d.file", (int)getpid());
    mkdir(directory, 0755);
    int written = open(file, O_RDWR | O_CREAT, 0644);
    if (written < 0 || write(written, "plain\n", 6) != 6) {
        perror("setup");
        return 1;
    }
    int opened = open(directory, O_RDONLY | O_DIRECTORY);
    int pathOnly = open(directory, O_PATH | O_DIRECTORY);
    tryExec("directory", directory);
    tryExec("file", file);
    throughDescriptor("directory's descriptor", opened);
    throughDescriptor("directory's O_PATH descriptor", pathOnly);
    throughDescriptor("file's descriptor", written);
    tryExec("working directory's link", "/proc/self/cwd");
    tryExec("root's link", "/proc/self/root");
    close(opened);
    close(pathOnly);
    close(written);
    unlink(file);
    rmdir(directory);
    return 0;
}
