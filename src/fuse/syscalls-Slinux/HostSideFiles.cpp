/*
 * Maps a path inside the subject's world to the host's own file by swapping the world root for a
 * settable prefix.
 */
#include "fuse/syscalls-Slinux/HostSideFiles.h"

#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathComparison.h"
#include "fuse/common/RootReadGuard.h"

#include <stdio.h>

const char* hostSideFileRoot = "";

bool hostSideFilePath(const char* jailedPath, char* out, size_t size)
{
    RootReadGuard guard;
    const char* rest =
        pathBelowPrefix(jailedPath, BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT),
                        BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT));
    const int written = snprintf(out, size, "%s%s", hostSideFileRoot,
                                 rest != nullptr ? rest : jailedPath);
    // snprintf returns the length it needed, so a result equal to size already means a cut path.
    return written >= 0 && size_t(written) < size;
}
