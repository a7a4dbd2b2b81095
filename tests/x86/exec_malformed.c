/* Executes every malformed or odd variant of malformed_programs.h from a running program and
 * prints what execve made of it: refused with an errno (the caller goes on), or the new
 * program's exit status or death signal. The variants are written into a fresh directory.
 *   exec_malformed            all variants
 *   exec_malformed NAME...    only the variants named
 *   exec_malformed --write D  only writes the files into directory D (for the run command) */
#include "malformed_programs.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Builds a set of program files in one directory, then executes them one at a time in child
   processes and prints how each execve ended. write_all has to run first and in full, since it
   writes the helper and loader files along with the variants. All names are relative, so main
   changes directory before anything is written or run. One shared image buffer is rebuilt for each
   ELF file. */
static const struct {
    int number;
    const char* name;
} errno_names[] = {
    {ENOEXEC, "ENOEXEC"}, {EINVAL, "EINVAL"}, {ENOENT, "ENOENT"}, {ELIBBAD, "ELIBBAD"},
    {E2BIG, "E2BIG"},     {EIO, "EIO"},       {EACCES, "EACCES"}, {ELOOP, "ELOOP"},
    {ENOMEM, "ENOMEM"},   {ENOTDIR, "ENOTDIR"}, {EPERM, "EPERM"},
};

static const char* errno_name(int number)
{
    /* Shared by all calls: a returned text for an unlisted number lasts only until the next such
       number. */
    static char text[32];
    size_t i;
    for (i = 0; i < sizeof errno_names / sizeof errno_names[0]; i++)
        if (errno_names[i].number == number)
            return errno_names[i].name;
    snprintf(text, sizeof text, "errno %d", number);
    return text;
}

static void write_file(const char* name, const void* bytes, size_t size, mode_t mode)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, bytes, size) != (ssize_t)size) {
        perror(name);
        exit(2);
    }
    close(fd);
    /* The umask trims the mode given to open, so the exact mode is set here. The descriptor is
       closed first, because Linux refuses to execute a file that is open for writing. */
    chmod(name, mode);
}

static struct malformed_image image;

static void write_all(void)
{
    size_t i;
    malformed_base(&image);
    write_file("base", image.bytes, image.size, 0755);
    for (i = 0; i < MALFORMED_HELPER_COUNT; i++) {
        const struct malformed_variant* v = &malformed_helpers[i];
        /* A nonzero length is taken as it stands, so a text may contain zero bytes; 0 means the
           text ends at its terminator. */
        size_t length = v->length != 0 ? v->length : strlen(v->text);
        write_file(v->name, v->text, length, strcmp(v->name, "plain-loader") == 0 ? 0644 : 0755);
    }
    for (i = 0; i < sizeof malformed_loaders / sizeof malformed_loaders[0]; i++) {
        malformed_loader(malformed_loaders[i], &image);
        write_file(malformed_loaders[i], image.bytes, image.size, 0755);
    }
    for (i = 0; i < MALFORMED_VARIANT_COUNT; i++) {
        const struct malformed_variant* v = &malformed_variants[i];
        if (v->kind == MALFORMED_ELF) {
            /* Each mutation starts from a new base image; without this, changes from the previous
               variant would carry over. */
            malformed_base(&image);
            v->mutate(&image);
            write_file(v->name, image.bytes, image.size, 0755);
        } else {
            write_file(v->name, v->text, strlen(v->text), 0755);
        }
    }
}

static void run(const char* name)
{
    int channel[2];
    char path[300];
    char* argv[2];
    char* envp[1] = {NULL};
    int reported = 0;
    int status = 0;
    pid_t child;
    snprintf(path, sizeof path, "./%s", name);
    argv[0] = path;
    argv[1] = NULL;
    if (pipe(channel) != 0) {
        perror("pipe");
        exit(2);
    }
    /* A successful exec closes this end and the parent reads end of file; a failed one sends its
       errno first. The pipe alone decides, so a program that itself exits with 127 is not taken
       for a refusal. */
    fcntl(channel[1], F_SETFD, FD_CLOEXEC);
    fflush(stdout);
    child = fork();
    if (child == 0) {
        int error;
        close(channel[0]);
        execve(path, argv, envp);
        error = errno;
        if (write(channel[1], &error, sizeof error) != sizeof error)
            _exit(126);
        _exit(127);
    }
    /* The parent's copy must go before the read, or end of file would never arrive after a
       successful exec. */
    close(channel[1]);
    if (read(channel[0], &reported, sizeof reported) == sizeof reported) {
        waitpid(child, &status, 0);
        printf("%s: refused %s\n", name, errno_name(reported));
    } else {
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            printf("%s: signal %d\n", name, WTERMSIG(status));
        else
            printf("%s: exit %d\n", name, WEXITSTATUS(status));
    }
    close(channel[0]);
}

int main(int argc, char** argv)
{
    struct rlimit none = {0, 0};
    int i;
    size_t v;
    /* Children inherit the limit through fork and exec, so variants that die from a signal leave
       no core files. */
    setrlimit(RLIMIT_CORE, &none);
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc == 3 && strcmp(argv[1], "--write") == 0) {
        mkdir(argv[2], 0755);
        if (chdir(argv[2]) != 0) {
            perror(argv[2]);
            return 2;
        }
        write_all();
        return 0;
    }
    mkdir("malformed", 0755);
    if (chdir("malformed") != 0) {
        perror("malformed");
        return 2;
    }
    write_all();
    if (argc > 1) {
        for (i = 1; i < argc; i++)
            run(argv[i]);
    } else {
        for (v = 0; v < MALFORMED_VARIANT_COUNT; v++)
            run(malformed_variants[v].name);
    }
    return 0;
}
