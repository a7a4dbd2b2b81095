// The subject's view of host paths under its roots.
#include "fuse/syscalls-Slinux/SubjectRootView.h"

#include "fuse/common/BaseFuse.h"

#include <string.h>

namespace {

// The part of hostPath behind `root`, or nullptr when the root does not begin it.
const char* behindRoot(const char* hostPath, BaseFuse::SubjectWorldRootType root)
{
    if (!BaseFuse::isPathInSubjectWorld(hostPath, root))
        return nullptr;
    const char* rest = hostPath + BaseFuse::getSubjectWorldRootLength(root);
    return (*rest == '\0' || *rest == '/') ? rest : nullptr;
}

} // namespace

const char* subjectViewOfHostPath(const char* hostPath, size_t* length)
{
    const char* view = behindRoot(hostPath, BaseFuse::CURRENT_ROOT);
    if (view == nullptr)
        view = behindRoot(hostPath, BaseFuse::WORLD_ROOT);
    if (view == nullptr)
        view = hostPath;
    else if (*view == '\0')
        view = "/";
    *length = strlen(view);
    return view;
}
