// Path matchers of the emulated file kinds; every kind's operation answers ENOSYS (EBADF for
// the invalid kind) until the file calls that emulate it are linked in.
#include "fuse/Slinux/EmulatedFileRegistry.h"

#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathComparison.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The subject's view of a host path; null when the path lies outside the world.
const char* subjectView(const char* hostPath)
{
    if (!BaseFuse::isPathInSubjectWorld(hostPath, BaseFuse::WORLD_ROOT)) {
        return nullptr;
    }
    const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
    size_t length = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    return matchPathPrefix(hostPath, root, length);
}

bool viewEquals(const char* hostPath, const char* name)
{
    const char* view = subjectView(hostPath);
    return view && pathsEqualCollapsingSlashes(view, name);
}

bool viewUnder(const char* hostPath, const char* prefix)
{
    const char* view = subjectView(hostPath);
    return view && pathHasComponentPrefix(view, prefix, strlen(prefix));
}

// "/proc/<digits or self>/mem"
bool isProcMem(const char* hostPath)
{
    const char* view = subjectView(hostPath);
    const char* rest = view ? matchPathPrefix(view, "/proc/", 6) : nullptr;
    if (!rest) {
        return false;
    }
    const char* end = rest;
    if (strncmp(rest, "self", 4) == 0) {
        end = rest + 4;
    } else {
        while (*end >= '0' && *end <= '9') {
            end++;
        }
    }
    return end != rest && pathsEqualCollapsingSlashes(end, "/mem");
}

bool matchesProcKmsg(const char* p) { return viewEquals(p, "/proc/kmsg"); }
bool matchesDevLog(const char* p) { return viewEquals(p, "/dev/log"); }
bool matchesProc(const char* p) { return viewEquals(p, "/proc") || viewEquals(p, "/proc/"); }
bool matchesProcSimple(const char* p) { return viewUnder(p, "/proc"); }
bool matchesUtmp(const char* p)
{
    return viewEquals(p, "/var/run/utmp") || viewEquals(p, "/var/log/wtmp");
}
bool matchesNothing(const char*) { return false; }
bool matchesPasswd(const char* p) { return viewEquals(p, "/etc/passwd"); }
bool matchesGroup(const char* p) { return viewEquals(p, "/etc/group"); }
bool matchesShadow(const char* p) { return viewEquals(p, "/etc/shadow"); }
bool matchesGroupShadow(const char* p) { return viewEquals(p, "/etc/gshadow"); }
bool matchesResolvConf(const char* p) { return viewEquals(p, "/etc/resolv.conf"); }
bool matchesDevInitctl(const char* p) { return viewEquals(p, "/dev/initctl"); }

template <int kind>
SyscallReturn emulatedOperation(ThreadContext*, ...)
{
    return ENOSYS;
}

template <int kind>
SpecialFileMethod methodOfKind(FileSyscallType)
{
    return &emulatedOperation<kind>;
}

SyscallReturn invalidDescriptor(ThreadContext*, ...)
{
    return EBADF;
}

SpecialFileMethod methodOfInvalid(FileSyscallType)
{
    return &invalidDescriptor;
}

} // namespace

const SpecialFileKind specialFileRegistry[kSpecialFileKindCount] = {
    {"ProcKmsg", 63, matchesProcKmsg, methodOfKind<63>, nullptr},
    {"DevLog", 64, matchesDevLog, methodOfKind<64>, nullptr},
    {"ProcMem", 65, isProcMem, methodOfKind<65>, nullptr},
    {"Proc", 3, matchesProc, methodOfKind<3>, nullptr},
    {"ProcSimple", 4, matchesProcSimple, methodOfKind<4>, nullptr},
    {"Utmp", 7, matchesUtmp, methodOfKind<7>, nullptr},
    {"Invalid", -1, matchesNothing, methodOfInvalid, nullptr},
    {"Inotify", 52, matchesNothing, methodOfKind<52>, nullptr},
    {"Passwd", 57, matchesPasswd, methodOfKind<57>, nullptr},
    {"Group", 58, matchesGroup, methodOfKind<58>, nullptr},
    {"Shadow", 59, matchesShadow, methodOfKind<59>, nullptr},
    {"GroupShadow", 60, matchesGroupShadow, methodOfKind<60>, nullptr},
    {"ResolvConf", 61, matchesResolvConf, methodOfKind<61>, nullptr},
    {"DevInitctl", 62, matchesDevInitctl, methodOfKind<62>, nullptr},
};
