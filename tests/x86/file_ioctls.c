/* File ioctls on a file of the world: its block size and its file-system flags. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define FIGETBSZ_REQUEST 0x2
#define FLAGS_READ_REQUEST 0x80046601 /* the i386 number of the file-system flags read */

int main(void)
{
    int fd = open("ioctl-probe", O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "data\n", 5) != 5) {
        perror("ioctl-probe");
        return 1;
    }
    int blockSize = -1;
    if (ioctl(fd, FIGETBSZ_REQUEST, &blockSize) != 0)
        printf("FIGETBSZ errno %d\n", errno);
    else
        printf("FIGETBSZ %d\n", blockSize);
    unsigned flags = 0xdeadbeef;
    if (ioctl(fd, FLAGS_READ_REQUEST, &flags) != 0)
        printf("flags errno %d\n", errno);
    else
        printf("flags 0x%x\n", flags);
    /* A flag word that cannot be written reaches nothing. */
    if (ioctl(fd, FLAGS_READ_REQUEST, (void*)16) != 0)
        printf("bad pointer errno %d\n", errno);
    close(fd);
    unlink("ioctl-probe");
    return 0;
}
