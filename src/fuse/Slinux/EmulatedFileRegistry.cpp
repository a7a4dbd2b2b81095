// The registry of emulated file kinds: matchers over the path behind the world root, in the
// order lookups try them.
#include "fuse/Slinux/EmulatedFileRegistry.h"

#include "fuse/Slinux/AnonymousInodeTypes.h"

#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathComparison.h"
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

#include <string.h>
#include <unistd.h>

namespace {

// The subject's view of a jailed path; null when the path lies outside the world.
const char* subjectView(const char* hostPath)
{
    // The world check comes first because the prefix is only worth stripping from a path under the
    // root. The null answer travels through viewEquals and procView, so a path outside the world
    // matches no kind.
    if (!BaseFuse::isPathInSubjectWorld(hostPath, BaseFuse::WORLD_ROOT))
        return nullptr;
    const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
    size_t length = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    return matchPathPrefix(hostPath, root, length);
}

// Compares the whole view, not a prefix, and lets slash runs count as one. A null view is simply
// no match.
bool viewEquals(const char* hostPath, const char* name)
{
    const char* view = subjectView(hostPath);
    return view && pathsEqualCollapsingSlashes(view, name);
}

// "/proc" followed by the end or '/'.
const char* procView(const char* hostPath)
{
    const char* view = subjectView(hostPath);
    // view[5] is read only after five characters have matched, so it lies at worst on the
    // terminator. "/proc" and "/proc/1" pass, while "/process" fails because its sixth character
    // is 'e'.
    if (!view || strncmp(view, "/proc", 5) != 0 || (view[5] != '\0' && view[5] != '/'))
        return nullptr;
    return view;
}

bool matchesProcMem(const char* hostPath)
{
    const char* view = procView(hostPath);
    // Bare "/proc" passes procView but names no process, so it is turned away before parsing.
    if (!view || view[5] != '/')
        return false;
    pid_t pid = 0;
    // Only the verdict matters here; the pid is parsed into a local and dropped.
    return ProcEmulation::parseMemPath(view, &pid);
}

bool matchesProcKmsg(const char* p) { return viewEquals(p, "/proc/kmsg"); }
bool matchesDevLog(const char* p) { return viewEquals(p, "/dev/log"); }
// Accepts just those /proc paths that classifyPath recognises. The others fall through to the
// matchesProcSimple row further down the table.
bool matchesProc(const char* p)
{
    const char* view = procView(p);
    if (!view)
        return false;
    // Slash runs count as one slash: /proc/self//root is the root link.
    char collapsed[BaseFuse::kPathBufferSize];
    size_t used = 0;
    // The bound keeps one byte free for the terminator written after the loop.
    for (const char* c = view; *c && used + 1 < sizeof collapsed; ++c) {
        // Testing used first keeps the index from going below zero. For "/proc//1" the second
        // slash arrives with used at 6 and collapsed[5] already '/', so it is dropped and
        // "/proc/1" remains.
        if (*c == '/' && used > 0 && collapsed[used - 1] == '/')
            continue;
        collapsed[used++] = *c;
    }
    collapsed[used] = '\0';
    return ProcEmulation::classifyPath(collapsed, nullptr) != -1;
}
// Takes "/proc" and everything below it, so its row has to stay behind the narrower /proc rows.
bool matchesProcSimple(const char* p) { return procView(p) != nullptr; }
bool matchesUtmp(const char* p)
{
    return viewEquals(p, "/var/run/utmp") || viewEquals(p, "/var/log/wtmp");
}
// For kinds that no path selects: their rows still carry a type code and a method getter, and the
// matcher pointer stays callable.
bool matchesNothing(const char*) { return false; }
// With the merge switch off, the four /etc account files match no row here, whatever the path.
bool mergedEtc(const char* p, const char* name) { return FU_MERGE_PASSWD_FILES && viewEquals(p, name); }
bool matchesPasswd(const char* p) { return mergedEtc(p, "/etc/passwd"); }
bool matchesGroup(const char* p) { return mergedEtc(p, "/etc/group"); }
bool matchesShadow(const char* p) { return mergedEtc(p, "/etc/shadow"); }
bool matchesGroupShadow(const char* p) { return mergedEtc(p, "/etc/gshadow"); }
bool matchesResolvConf(const char* p)
{
    // The switch works the other way round from the merge one: the row matches only while separate
    // files are off.
    return !FU_HAVE_SEPARATE_RESOLV_CONF_FILES && viewEquals(p, "/etc/resolv.conf");
}
bool matchesDevInitctl(const char* p) { return viewEquals(p, "/dev/initctl"); }

// Name and method getter come from Kind's static functions, so each Kind must offer both with the
// signatures SpecialFileKind expects. The hook is passed apart because many kinds have none.
template <typename Kind>
constexpr SpecialFileKind kindEntry(int32_t code, bool (*matcher)(const char*),
                                    void (*hook)(ThreadContext*, unsigned int))
{
    return SpecialFileKind{&Kind::getName, code, matcher, &Kind::getMethod, hook};
}

} // namespace

// Order matters: "/proc/kmsg" also satisfies matchesProcSimple, so the specific rows stand first.
// The row count must equal kSpecialFileKindCount: an extra row does not compile, and a missing one
// leaves a zeroed entry with a null matcher.
const SpecialFileKind specialFileRegistry[kSpecialFileKindCount] = {
    kindEntry<ProcKmsgFileDescriptor>(63, matchesProcKmsg, nullptr),
    kindEntry<DevLogFileDescriptor>(64, matchesDevLog, nullptr),
    kindEntry<ProcMemFileDescriptor>(65, matchesProcMem, nullptr),
    kindEntry<ProcFileDescriptor>(3, matchesProc, &ProcFileDescriptor::handlePreviouslyOpenedFile),
    kindEntry<ProcSimpleFileDescriptor>(4, matchesProcSimple, nullptr),
    kindEntry<UtmpFileDescriptor>(7, matchesUtmp, nullptr),
    kindEntry<InvalidFileDescriptor>(-1, matchesNothing, nullptr),
    kindEntry<InotifyFileDescriptor>(kInotifyDescriptorType, matchesNothing, nullptr),
    kindEntry<PasswdFileDescriptor>(57, matchesPasswd,
                                    &PasswdFileDescriptor::handlePreviouslyOpenedFile),
    kindEntry<GroupFileDescriptor>(58, matchesGroup,
                                   &GroupFileDescriptor::handlePreviouslyOpenedFile),
    kindEntry<ShadowFileDescriptor>(59, matchesShadow,
                                    &ShadowFileDescriptor::handlePreviouslyOpenedFile),
    kindEntry<GroupShadowFileDescriptor>(60, matchesGroupShadow,
                                         &GroupShadowFileDescriptor::handlePreviouslyOpenedFile),
    kindEntry<ResolvConfFileDescriptor>(61, matchesResolvConf,
                                        &ResolvConfFileDescriptor::handlePreviouslyOpenedFile),
    kindEntry<DevInitctlFileDescriptor>(62, matchesDevInitctl, nullptr),
    // Netlink sockets, one row per protocol's code; last, as no path names them.
    kindEntry<NetlinkFileDescriptor>(42, matchesNothing, nullptr),
    kindEntry<NetlinkFileDescriptor>(43, matchesNothing, nullptr),
    kindEntry<NetlinkFileDescriptor>(44, matchesNothing, nullptr),
    kindEntry<NetlinkFileDescriptor>(53, matchesNothing, nullptr),
    kindEntry<NetlinkFileDescriptor>(54, matchesNothing, nullptr),
    kindEntry<NetlinkFileDescriptor>(55, matchesNothing, nullptr),
    kindEntry<EventfdFileDescriptor>(kEventfdDescriptorType, matchesNothing, nullptr),
    kindEntry<SignalfdFileDescriptor>(kSignalfdDescriptorType, matchesNothing, nullptr),
    kindEntry<TimerfdFileDescriptor>(kTimerfdDescriptorType, matchesNothing, nullptr),
};

void runAdoptionHooks(ThreadContext* thread, unsigned int fd, int32_t typeCode)
{
    // The walk does not stop at the first hit, so rows sharing a code would each have their hook
    // run.
    for (const SpecialFileKind& kind : specialFileRegistry) {
        // Code 57 runs the PasswdFileDescriptor hook, while 42 finds a row with a null hook and
        // does nothing. -1 equals the InvalidFileDescriptor row's code, and that null hook is what
        // makes it a no-op.
        if (kind.typeCode == typeCode && kind.handlePreviouslyOpenedFile)
            kind.handlePreviouslyOpenedFile(thread, fd);
    }
}
