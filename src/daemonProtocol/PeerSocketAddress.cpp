// Finding a translator process's socket in the shared client directory.
#include "daemonProtocol/PeerSocketAddress.h"

#include "daemonProtocol/DaemonPaths.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// The real, effective, saved and file-system uids of the process; false when its status
// cannot be read.
bool processAccounts(int pid, uid_t accounts[4])
{
    char path[48];
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return false;
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, file) != nullptr) {
        unsigned long values[4];
        if (strncmp(line, "Uid:", 4) == 0 &&
            sscanf(line + 4, "%lu %lu %lu %lu", &values[0], &values[1], &values[2],
                   &values[3]) == 4) {
            for (int i = 0; i < 4; i++)
                accounts[i] = uid_t(values[i]);
            found = true;
        }
    }
    fclose(file);
    return found;
}

// Root's entries count too: a process that root started may have given root up since.
bool ownedByOneOf(const struct stat& entry, const uid_t accounts[4])
{
    if (entry.st_uid == 0)
        return true;
    for (int i = 0; i < 4; i++)
        if (entry.st_uid == accounts[i])
            return true;
    return false;
}

bool copyPath(const char* from, char* path, size_t size)
{
    size_t length = strlen(from);
    if (length >= size)
        return false;
    memcpy(path, from, length + 1);
    return true;
}

} // namespace

bool namesSocketOf(const char* name, int pid)
{
    char* end = nullptr;
    long value = strtol(name, &end, 10);
    if (end == name || value != pid)
        return false;
    return *end == '\0' || *end == '.';
}

bool alternativeSocketPath(int pid, unsigned long long random, char* path, size_t size)
{
    int length = snprintf(path, size, "%s%d.%016llx", daemonPaths.clientDirectory, pid, random);
    return length >= 0 && size_t(length) < size;
}

bool peerSocketPath(int pid, char* path, size_t size)
{
    char own[kSocketPathSize];
    if (pid <= 0 || !clientSocketPath(pid, own, sizeof own))
        return false;
    uid_t accounts[4];
    if (!processAccounts(pid, accounts))
        return copyPath(own, path, size);
    struct stat entry;
    bool ownExists = lstat(own, &entry) == 0;
    if (ownExists && S_ISSOCK(entry.st_mode) && ownedByOneOf(entry, accounts))
        return copyPath(own, path, size);
    // The own name is missing or someone else's: the other name, if the process bound one.
    bool found = false;
    if (DIR* directory = opendir(daemonPaths.clientDirectory)) {
        while (dirent* item = readdir(directory)) {
            if (strchr(item->d_name, '.') == nullptr || !namesSocketOf(item->d_name, pid))
                continue;
            char other[kSocketPathSize];
            int length = snprintf(other, sizeof other, "%s%s", daemonPaths.clientDirectory,
                                  item->d_name);
            struct stat candidate;
            if (length < 0 || size_t(length) >= sizeof other || lstat(other, &candidate) != 0 ||
                !S_ISSOCK(candidate.st_mode) || !ownedByOneOf(candidate, accounts))
                continue;
            found = copyPath(other, path, size);
            break;
        }
        closedir(directory);
    }
    if (found)
        return true;
    // Nothing of the process's own: a missing name still gives "no such peer" when sent to.
    return !ownExists && copyPath(own, path, size);
}
