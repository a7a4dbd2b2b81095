// idstamp <file>: writes the host identifier into the file, lowest byte first.
#include "hostTools/HostIdWriter.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        static const char usage[] = "You must supply a name for the hostid file\n";
        // The message goes out with its terminating NUL, 44 bytes.
        (void)!write(2, usage, sizeof(usage));
        return 0;
    }
    if (!writeHostIdFile(argv[1])) {
        fprintf(stderr, "idstamp: cannot write %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    return 0;
}
