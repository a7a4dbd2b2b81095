// The program's names behind the host's bound names of local sockets.
#include "fuse/syscalls-Slinux/BoundSocketNames.h"

#include <atomic>

#include <sched.h>
#include <string.h>
#include <sys/stat.h>

namespace {

constexpr size_t kNameSize = 109;  // sun_path and a terminator
// The table never grows: a new socket beyond this many takes over the slot at nextVictim, and the
// name held there is forgotten.
constexpr size_t kEntries = 128;

struct Entry {
    bool used;
    dev_t device;
    ino_t inode;
    char hostName[kNameSize];
    char programName[kNameSize];
};

Entry entries[kEntries];
size_t nextVictim = 0;
std::atomic_flag busy = ATOMIC_FLAG_INIT;

class EntriesLock {
public:
    EntriesLock()
    {
        while (busy.test_and_set(std::memory_order_acquire))
            sched_yield();
    }
    ~EntriesLock() { busy.clear(std::memory_order_release); }
    EntriesLock(const EntriesLock&) = delete;
    EntriesLock& operator=(const EntriesLock&) = delete;
};

// The terminator must fit too: a name of 108 characters needs a size of 109. On false, out is left
// untouched.
bool copyOut(const char* text, char* out, size_t size)
{
    const size_t length = strlen(text);
    if (length >= size)
        return false;
    memcpy(out, text, length + 1);
    return true;
}

// Identifies the socket object behind the descriptor, not the file its name stands for, so
// duplicates of a descriptor share one identity.
bool socketIdentity(int socketFd, struct stat* st)
{
    return fstat(socketFd, st) == 0 && S_ISSOCK(st->st_mode);
}

} // namespace

namespace boundSocketNames {

bool isPinned(const char* hostName)
{
    return strncmp(hostName, kPinnedPrefix, sizeof(kPinnedPrefix) - 1) == 0;
}

void record(int socketFd, const char* hostName, const char* programName)
{
    struct stat st;
    // A name too long for the table is not recorded, which is what makes the strcpy calls below
    // fit.
    if (!socketIdentity(socketFd, &st) || strlen(hostName) >= kNameSize ||
        strlen(programName) >= kNameSize)
        return;
    EntriesLock lock;
    // The socket's own entry (a number the host gave again after a close), or the oldest.
    Entry* chosen = nullptr;
    // Reusing the socket's own slot keeps one entry per identity, so a lookup cannot find a stale
    // name beside the new one.
    for (Entry& entry : entries) {
        if (entry.used && entry.device == st.st_dev && entry.inode == st.st_ino)
            chosen = &entry;
    }
    if (chosen == nullptr) {
        chosen = &entries[nextVictim];
        nextVictim = (nextVictim + 1) % kEntries;
    }
    chosen->used = true;
    chosen->device = st.st_dev;
    chosen->inode = st.st_ino;
    strcpy(chosen->hostName, hostName);
    strcpy(chosen->programName, programName);
}

bool programNameOfSocket(int socketFd, const char* hostName, char* out, size_t size)
{
    struct stat st;
    if (!socketIdentity(socketFd, &st))
        return false;
    EntriesLock lock;
    for (const Entry& entry : entries) {
        // The host name is compared as well, because an inode number given out again may still
        // match a closed socket's entry.
        if (entry.used && entry.device == st.st_dev && entry.inode == st.st_ino &&
            strcmp(entry.hostName, hostName) == 0)
            return copyOut(entry.programName, out, size);
    }
    return false;
}

bool programNameOf(const char* hostName, char* out, size_t size)
{
    {
        EntriesLock lock;
        // The newest entry of that name: walk back from the one written last.
        for (size_t step = 1; step <= kEntries; step++) {
            // Adding kEntries keeps the unsigned subtraction from wrapping: with nextVictim 0,
            // step 1 reads slot 127.
            const Entry& entry = entries[(nextVictim + kEntries - step) % kEntries];
            if (entry.used && strcmp(entry.hostName, hostName) == 0)
                return copyOut(entry.programName, out, size);
        }
    }
    if (!isPinned(hostName))
        return false;
    // The pinned prefix contains slashes, so strrchr finds one: "/proc/self/fd/7/sock" gives
    // "sock".
    const char* slash = strrchr(hostName, '/');
    return copyOut(slash + 1, out, size);
}

// Takes the flag without EntriesLock because it must stay held after the return. Until
// releaseAfterFork, a lookup or record on this thread would spin forever.
void holdForFork()
{
    while (busy.test_and_set(std::memory_order_acquire))
        sched_yield();
}

void releaseAfterFork()
{
    // After a fork parent and child each have their own copy of the flag, so each must clear it.
    busy.clear(std::memory_order_release);
}

} // namespace boundSocketNames
