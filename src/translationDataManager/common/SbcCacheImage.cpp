// Stored caches in memory and in files.
#include "translationDataManager/common/SbcCacheImage.h"

#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/TaggedMemoryPool.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace SbcCacheImage {

namespace {

constexpr int kCodeProtection = PROT_READ | PROT_WRITE | PROT_EXEC;

bool pageAligned(uint64_t value)
{
    return (value & (MultiRangePosixMemoryMapper::hostPageSize() - 1)) == 0;
}

// Each chunk mapped so far, with the rest of it, mapped or held.
void unmapChunks(const SbcHeader& header, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        const SbcChunkRecord& chunk = header.chunks[i];
        munmap(reinterpret_cast<void*>(chunk.start), chunk.size);
    }
}

} // namespace

bool headerFitsFile(const SbcHeader& header, uint64_t fileSize)
{
    if (header.regionCount == 0 || header.regionCount > SbcHeader::kMaxRegions)
        return false;
    uint64_t total = 0;
    for (uint32_t i = 0; i < header.regionCount; i++) {
        const SbcChunkRecord& chunk = header.chunks[i];
        if (chunk.dataSize == 0 || chunk.dataSize > chunk.size || !pageAligned(chunk.start) ||
            !pageAligned(chunk.size) || !pageAligned(chunk.dataSize))
            return false;
        if (chunk.start < kWindowStart || chunk.size > kWindowEnd - chunk.start)
            return false;
        total += chunk.dataSize;
    }
    // File offsets of the chunks are 32-bit.
    if (total != header.sizeOfCacheData || total > fileSize || total > 0xffffffffull)
        return false;
    const SbcChunkRecord& first = header.chunks[0];
    return header.startOfCache == first.start && header.sizeOfCache == first.size &&
           header.blockStoreOffset <= first.dataSize &&
           first.dataSize - header.blockStoreOffset >= sizeof(TaggedMemoryPool);
}

bool mapChunks(const SbcHeader& header, int fd, bool restOfChunks)
{
    uint64_t offset = 0;
    for (uint32_t i = 0; i < header.regionCount; i++) {
        const SbcChunkRecord& chunk = header.chunks[i];
        void* wanted = reinterpret_cast<void*>(chunk.start);
        // A hint, not a fixed place: whatever lies there already must stay untouched.
        void* file = mmap(wanted, chunk.dataSize, kCodeProtection, MAP_PRIVATE, fd, off_t(offset));
        bool placed = file == wanted;
        if (placed && chunk.size > chunk.dataSize) {
            // The rest of the chunk is the chunk's even when it is mapped on demand: it is
            // given back whole, so nothing else may be placed there meanwhile.
            void* restWanted = static_cast<uint8_t*>(wanted) + chunk.dataSize;
            const uint64_t restLength = chunk.size - chunk.dataSize;
            void* rest = restOfChunks
                             ? mmap(restWanted, restLength, kCodeProtection,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                             : mmap(restWanted, restLength, PROT_NONE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (rest != restWanted) {
                if (rest != MAP_FAILED)
                    munmap(rest, restLength);
                munmap(file, chunk.dataSize);
                placed = false;
                file = MAP_FAILED;
            }
        }
        if (!placed) {
            if (file != MAP_FAILED)
                munmap(file, chunk.dataSize);
            unmapChunks(header, i);
            return false;
        }
        offset += chunk.dataSize;
    }
    return true;
}

// The kernel copies each chunk into the file: no mapping to fault in, and no sync to disk, as
// the daemon unlinks its cache files and a restart empties the caches anyway.
bool writeChunks(const SbcHeader& header, int fd)
{
    uint64_t offset = 0;
    for (uint32_t i = 0; i < header.regionCount; i++) {
        const SbcChunkRecord& chunk = header.chunks[i];
        const uint8_t* from = reinterpret_cast<const uint8_t*>(chunk.start);
        uint64_t done = 0;
        while (done < chunk.dataSize) {
            ssize_t written = pwrite(fd, from + done, size_t(chunk.dataSize - done),
                                     off_t(offset + done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            done += uint64_t(written);
        }
        offset += chunk.dataSize;
    }
    return true;
}

} // namespace SbcCacheImage
