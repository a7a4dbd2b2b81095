/*
 * Converts login records between the two byte orders by copying each one whole, then reversing its
 * numeric fields at fixed offsets.
 */
#include "fuse/syscalls-Slinux/UtmpRecords.h"

#include <string.h>

namespace {

// ut_type, e_termination, e_exit.
const size_t kHalfwords[] = {0, 332, 334};
// ut_pid, ut_session, tv_sec, tv_usec.
const size_t kWords[] = {4, 336, 340, 344};

} // namespace

void convertUtmpRecords(const uint8_t* from, uint8_t* to, size_t count)
{
    for (size_t r = 0; r < count; ++r) {
        const uint8_t* in = from + r * kUtmpRecordSize;
        uint8_t* out = to + r * kUtmpRecordSize;
        memcpy(out, in, kUtmpRecordSize);
        // Swapped bytes are read from `in`, never from `out`, so the two buffers must not overlap.
        for (size_t at : kHalfwords) {
            out[at] = in[at + 1];
            out[at + 1] = in[at];
        }
        for (size_t at : kWords)
            for (size_t i = 0; i < 4; ++i)
                out[at + i] = in[at + 3 - i];
    }
}
