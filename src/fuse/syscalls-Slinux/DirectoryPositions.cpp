// The two forms of a directory position and a 32-bit caller's seek among shown positions.
#include "fuse/syscalls-Slinux/DirectoryPositions.h"

#include <errno.h>
#include <unistd.h>

namespace directoryPositions {

uint64_t shown(DirectoryPositionForm form, uint64_t host)
{
    // The end mark's high half is the 32-bit end mark.
    return form == DirectoryPositionForm::HighHalf ? host >> 32 : host;
}

uint64_t host(DirectoryPositionForm form, uint64_t shown)
{
    if (form != DirectoryPositionForm::HighHalf)
        return shown;
    return shown >= kShownEnd ? kHostEnd : shown << 32;
}

int seekTarget(uint64_t current, int64_t offset, int whence, uint64_t* target)
{
    int64_t base = 0;
    switch (whence) {
    case SEEK_SET: break;
    case SEEK_CUR: base = int64_t(current); break;
    case SEEK_END: base = int64_t(kShownEnd); break;
    case SEEK_DATA:
    case SEEK_HOLE:
        if (uint64_t(offset) >= kShownEnd)
            return ENXIO;
        if (whence == SEEK_HOLE)
            offset = int64_t(kShownEnd);
        break;
    default: return EINVAL;
    }
    // Both terms stay far inside 64 bits once the offset is bounded.
    if (offset < -int64_t(kShownEnd) - 1 || offset > int64_t(kShownEnd))
        return EINVAL;
    const int64_t to = base + offset;
    if (to < 0 || to > int64_t(kShownEnd))
        return EINVAL;
    *target = uint64_t(to);
    return 0;
}

} // namespace directoryPositions
