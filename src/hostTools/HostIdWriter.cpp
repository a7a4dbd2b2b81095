// The host identifier file.
#include "hostTools/HostIdWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

// Stores the low 32 bits of the host identifier by shifting, so the file's byte order does not
// depend on the host's: 0x12345678 is written as 78 56 34 12.
bool writeHostIdFile(const char* path)
{
    uint32_t id = static_cast<uint32_t>(gethostid());
    int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (descriptor < 0)
        return false;
    for (int i = 0; i < 4; i++) {
        unsigned char byte = static_cast<unsigned char>(id >> (8 * i));
        if (write(descriptor, &byte, 1) != 1) {
            // close may overwrite errno, and the caller reports the write's error.
            int error = errno;
            close(descriptor);
            errno = error;
            return false;
        }
    }
    return close(descriptor) == 0;
}
