// Damages one stored block cache the way a client of the same account could, for the
// end-to-end test of the cache:
//   heliart-sbc-damage-tool truncate|header LIBRARY DAEMON_PID CACHE_DIRECTORY
// The cache of LIBRARY (a file the translator mapped) is found through the names of the files
// the daemon holds open in CACHE_DIRECTORY, which carry the cache's key. "truncate" shortens
// the stored file by a page through a descriptor the daemon passes; "header" writes a new,
// empty cache file and stores a header whose chunk sizes do not add up to it. Prints
// "damaged <key>" and exits 0; 1 when nothing was found or the daemon did not answer; 2 for a
// usage error.
#include "DaemonTestClient.h"

#include "daemonProtocol/DaemonMessageHeader.h"
#include "daemonProtocol/DaemonPaths.h"
#include "daemonProtocol/LibraryDescriptor.h"
#include "daemonProtocol/SbcHeader.h"

#include <dirent.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kReplyWaitMs = 20000;

bool ask(DaemonTestClient& client, int32_t code, const LibraryDescriptor& d, uint8_t arg56,
         uint64_t arg64, DaemonReply* reply, const void* extra = nullptr, size_t extraSize = 0)
{
    static uint64_t requestID = 9000;
    DaemonMessageHeader request = client.request(SERVICE_BLOCK_CACHE, code, ++requestID);
    setHeaderArgU8(request, 56, arg56);
    setHeaderArgU64(request, 64, arg64);
    uint8_t payload[LibraryDescriptorWire::kSize + sizeof(SbcHeader)];
    LibraryDescriptorWire wire = LibraryDescriptorWire::from(d, 0);
    memcpy(payload, &wire, sizeof wire);
    if (extraSize != 0)
        memcpy(payload + sizeof wire, extra, extraSize);
    if (client.send(request, payload, sizeof wire + extraSize) < 0)
        return false;
    if (reply == nullptr)
        return true;
    while (client.receive(reply, kReplyWaitMs))
        if (reply->header.requestID == requestID)
            return true;
    return false;
}

// The key text of the library's newest open cache file: "<value>.<key>.<uid>" names it.
bool findKey(const char* daemonPid, const char* cacheDirectory, uint64_t inode, std::string* key)
{
    std::string fds = std::string("/proc/") + daemonPid + "/fd";
    DIR* directory = opendir(fds.c_str());
    if (directory == nullptr)
        return false;
    char inodeText[17];
    snprintf(inodeText, sizeof inodeText, "%16.16" PRIx64, inode);
    unsigned bestVersion = 0;
    bool found = false;
    while (dirent* entry = readdir(directory)) {
        char target[4096];
        ssize_t length =
            readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        std::string path(target);
        std::string prefix = std::string(cacheDirectory) + "/";
        if (path.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string name = path.substr(prefix.size());
        size_t firstDot = name.find('.');
        size_t lastDot = name.rfind('.');
        if (firstDot == std::string::npos || lastDot == firstDot)
            continue;
        std::string text = name.substr(firstDot + 1, lastDot - firstDot - 1);
        size_t v = text.rfind('v');
        if (text.size() < 100 || text.compare(16, 16, inodeText) != 0 || v == std::string::npos)
            continue;
        unsigned version = unsigned(strtoul(text.c_str() + v + 1, nullptr, 10));
        if (!found || version >= bestVersion) {
            *key = text;
            bestVersion = version;
            found = true;
        }
    }
    closedir(directory);
    return found;
}

uint64_t hexField(const std::string& key, size_t at, size_t width)
{
    return strtoull(key.substr(at, width).c_str(), nullptr, 16);
}

// The descriptor a key names; the fields the key leaves out (the code modes) are found by
// asking for the header with each likely value.
LibraryDescriptor fromKey(const std::string& key)
{
    LibraryDescriptor d;
    memset(&d, 0, sizeof d);
    d.device = hexField(key, 0, 16);
    d.inode = hexField(key, 16, 16);
    d.modificationTime[0] = hexField(key, 32, 16);
    d.fileOffset = hexField(key, 48, 16);
    d.loadAddr = strtoull(key.substr(64, 16).c_str(), nullptr, 0);
    d.size = hexField(key, 80, 16);
    d.setRequiresAllocation(key[96] == '1');
    d.setRequiresFixedAddress(key[97] == '1');
    char* end = nullptr;
    d.version = uint32_t(strtoul(key.c_str() + 99, &end, 10));
    if (end != nullptr && *end == 't')
        d.modificationTime[1] = strtoull(end + 1, nullptr, 16);
    return d;
}

bool storedHeader(DaemonTestClient& client, LibraryDescriptor* d, SbcHeader* header)
{
    // Each level with and without the bit of code made with the wrap guard past window 0.
    const uint32_t kGuardBit = 1u << 16;
    const uint32_t preciseCodes[] = {0, 1, 2, 3, 126, 127,
                                     kGuardBit | 0, kGuardBit | 1, kGuardBit | 2, kGuardBit | 3,
                                     kGuardBit | 126, kGuardBit | 127};
    for (uint32_t precise : preciseCodes) {
        for (uint32_t consistency = 0; consistency < 4; consistency++) {
            d->preciseCode = precise;
            d->memoryConsistentCode = consistency;
            DaemonReply reply;
            if (!ask(client, CODE_SBC_GET_HEADER, *d, 0, 0, &reply))
                return false;
            if (headerArgU8(reply.header, 56) != 0 && reply.payload.size() == sizeof(SbcHeader)) {
                memcpy(header, reply.payload.data(), sizeof *header);
                return true;
            }
        }
    }
    return false;
}

bool truncateFile(DaemonTestClient& client, LibraryDescriptor d, const SbcHeader& header)
{
    d.version = header.version;
    DaemonReply reply;
    if (!ask(client, CODE_SBC_GET_CACHE_FD, d, 0, 0, &reply) || headerArgU8(reply.header, 56) == 0 ||
        reply.passedDescriptor < 0)
        return false;
    bool done = ftruncate(reply.passedDescriptor, off_t(header.sizeOfCacheData - 4096)) == 0;
    close(reply.passedDescriptor);
    return done;
}

bool storeDisagreeingHeader(DaemonTestClient& client, LibraryDescriptor d, SbcHeader header)
{
    DaemonReply reply;
    if (!ask(client, CODE_SBC_GET_NEW_VERSION, d, 0, 0, &reply))
        return false;
    d.version = headerArgU32(reply.header, 56);
    if (!ask(client, CODE_SBC_GET_CACHE_FD, d, 1, header.sizeOfCacheData, &reply) ||
        headerArgU8(reply.header, 56) == 0 || reply.passedDescriptor < 0)
        return false;
    close(reply.passedDescriptor);
    header.version = d.version;
    header.setDescriptor(d);
    char* key = d.makeKey();
    memset(header.cacheFileName, 0, sizeof header.cacheFileName);
    strncpy(header.cacheFileName, key, LibraryDescriptor::kKeyBufferSize);
    delete[] key;
    // The first chunk claims a page more than the file holds for it.
    header.chunks[0].dataSize += 4096;
    if (!ask(client, CODE_SBC_UPDATE_HEADER, d, 0, 0, nullptr, &header, sizeof header))
        return false;
    // Stored once the daemon answers a later request.
    SbcHeader stored;
    return storedHeader(client, &d, &stored) && stored.version == header.version;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || (strcmp(argv[1], "truncate") != 0 && strcmp(argv[1], "header") != 0)) {
        fprintf(stderr, "usage: heliart-sbc-damage-tool truncate|header LIBRARY DAEMON_PID "
                        "CACHE_DIRECTORY\n");
        return 2;
    }
    struct stat status;
    if (stat(argv[2], &status) != 0) {
        perror(argv[2]);
        return 1;
    }
    std::string key;
    if (!findKey(argv[3], argv[4], uint64_t(status.st_ino), &key)) {
        fprintf(stderr, "no open cache file of %s\n", argv[2]);
        return 1;
    }
    DaemonTestClient client;
    LibraryDescriptor d = fromKey(key);
    SbcHeader header;
    if (!makeDaemonPaths() || !client.open() || !storedHeader(client, &d, &header)) {
        fprintf(stderr, "no stored header for %s\n", key.c_str());
        return 1;
    }
    bool done = strcmp(argv[1], "truncate") == 0 ? truncateFile(client, d, header)
                                                 : storeDisagreeingHeader(client, d, header);
    if (!done) {
        fprintf(stderr, "the daemon refused the damage of %s\n", key.c_str());
        return 1;
    }
    printf("damaged %s\n", key.c_str());
    return 0;
}
