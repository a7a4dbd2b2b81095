// FNV-1a over the identity fields, each as 8 bytes.
#include "daemonProtocol/ProgramHintKey.h"

namespace {

// Folds each identity field into a 64-bit hash, lowest byte first, so equal values give equal keys
// on either byte order; the order of the mixIn calls is part of the key.
uint64_t mixIn(uint64_t hash, uint64_t value)
{
    for (int i = 0; i < 8; i++) {
        hash ^= (value >> (8 * i)) & 0xffu;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace

uint64_t programHintKey(const struct stat& status)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    hash = mixIn(hash, uint64_t(status.st_dev));
    hash = mixIn(hash, uint64_t(status.st_ino));
    hash = mixIn(hash, uint64_t(status.st_mtim.tv_sec));
    hash = mixIn(hash, uint64_t(status.st_mtim.tv_nsec));
    hash = mixIn(hash, uint64_t(status.st_size));
    // 0 is reserved, so a hash of 0 becomes 1.
    return hash != 0 ? hash : 1;
}
