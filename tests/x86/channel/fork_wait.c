/* Forks; both processes print their pid, the child waits for a line on standard input, the
   parent waits for the child. While the child waits, both translators have their daemon
   sockets. With "vfork" the child is made by vfork and execs the program named by the second
   argument, which then waits the same way. */
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    char line[64];
    int useVfork = argc > 2 && strcmp(argv[1], "vfork") == 0;
    printf("parent %d\n", (int)getpid());
    fflush(stdout);
    pid_t child = useVfork ? vfork() : fork();
    if (child < 0)
        return 3;
    if (child == 0) {
        if (useVfork) {
            execl(argv[2], argv[2], (char*)NULL);
            _exit(4);
        }
        printf("child %d\n", (int)getpid());
        fflush(stdout);
        if (fgets(line, sizeof line, stdin) == NULL)
            _exit(2);
        printf("child done\n");
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return 5;
    printf("parent done %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
