// The environment in the order the process was started with.
#include "platform/HostEnvironmentOrder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Reads the whole of /proc/self/environ into a growing heap block, then proves that the block is
// envp reversed before building a new pointer array. A failed read, a mismatch or a failed
// allocation gives back envp unchanged. The array borrows envp's string pointers, so those strings
// must outlive it, while the block is only compared and can be freed.
char** environmentInStartOrder(char** envp, const char* startBlock, size_t size)
{
    if (envp == nullptr || envp[0] == nullptr || envp[1] == nullptr)
        return envp;
    size_t count = 0;
    while (envp[count] != nullptr)
        count++;
    // Walk the block forwards and envp backwards: every string must match, and both must end
    // together.
    size_t offset = 0;
    for (size_t i = count; i > 0; i--) {
        const char* entry = envp[i - 1];
        const size_t length = strlen(entry);
        // The bound comes first and keeps a byte for the NUL: "A=1" at offset 0 needs a size of at
        // least 4.
        if (offset + length >= size || memcmp(startBlock + offset, entry, length) != 0 ||
            startBlock[offset + length] != '\0')
            return envp;
        offset += length + 1;
    }
    if (offset != size)
        return envp;
    char** ordered = (char**)malloc((count + 1) * sizeof(char*));
    if (ordered == nullptr)
        return envp;
    for (size_t i = 0; i < count; i++)
        ordered[i] = envp[count - 1 - i];
    ordered[count] = nullptr;
    return ordered;
}

char** environmentInStartOrder(char** envp)
{
    const int fd = open("/proc/self/environ", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return envp;
    size_t capacity = 16384;
    size_t size = 0;
    char* block = (char*)malloc(capacity);
    bool complete = false;
    while (block != nullptr) {
        // Growing a full buffer first matters, since a read of zero bytes would return 0 and pass
        // for the end of the file.
        if (size == capacity) {
            char* larger = (char*)realloc(block, capacity * 2);
            if (larger == nullptr)
                break;
            block = larger;
            capacity *= 2;
        }
        const ssize_t got = read(fd, block + size, capacity - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Only a 0 proves the block whole; after an error it may be cut short.
            complete = got == 0;
            break;
        }
        size += size_t(got);
    }
    close(fd);
    char** result = complete ? environmentInStartOrder(envp, block, size) : envp;
    free(block);
    return result;
}
