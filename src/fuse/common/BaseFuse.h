// Base of the process-environment object: the jail's two roots and path walks, the exec
// hand-over file, the descriptor start and the subject's command name.
#ifndef HELIART_FUSE_COMMON_BASEFUSE_H
#define HELIART_FUSE_COMMON_BASEFUSE_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

class ThreadContext;
class Partition;

class BaseFuse {
public:
    enum SubjectWorldRootType : int32_t {
        WORLD_ROOT = 0,   // the directory holding the x86 file tree, fixed at start-up
        CURRENT_ROOT = 1, // where absolute subject paths start (chroot)
    };

    // How far a walk follows symbolic links.
    enum CanonicaliseFlags : int32_t {
        RESOLVE_NO_LINKS = 0,
        RESOLVE_ALL_BUT_LAST = 1, // lstat-like callers
        RESOLVE_ALL_LINKS = 2,    // stat- and open-like callers
    };

    // The longest subject path, its NUL included (the kernel's PATH_MAX): a longer one is
    // ENAMETOOLONG, whatever it resolves to.
    static constexpr size_t kSubjectPathMax = 4096;
    // A host path buffer: room for a subject path of kSubjectPathMax bytes under a world root
    // (or a chroot) as long again, so that the root's own length never shortens what a
    // subject may name.
    static constexpr size_t kPathBufferSize = 2 * kSubjectPathMax;
    static constexpr int kMaxLinksFollowed = 40;

    BaseFuse();
    virtual ~BaseFuse();

    // The /proc redirection of a path; the base copies the path unchanged and answers 0.
    virtual int translateSpecialPath(const char* path, char* out, size_t outSize, int* mode);
    virtual void protectPartitionRange(Partition* partition, bool read, bool write, bool execute);
    virtual void protectAddressRange(uint32_t first, uint32_t last, bool read, bool write,
                                     bool execute);
    virtual void protectRegion(uint32_t start, size_t length, bool read, bool write,
                               bool execute);
    virtual bool handleCodeWriteFault(ThreadContext* thread, uint32_t subjectAddress);
    virtual int hostSigaction(int signo, const struct sigaction* act, struct sigaction* old) = 0;
    virtual int subjectSignalFromTarget(int signo);
    // The first word of an initial execution state: the x87 precision bit (0x80 for 80-bit).
    virtual uint64_t getInitialStateWord();

    // ---- The two roots (process-wide) ----
    static void setSubjectWorldRoot(const char* path, SubjectWorldRootType type);
    // The text stays valid while the caller holds a RootReadGuard (a chroot retires it).
    static const char* getSubjectWorldRoot(SubjectWorldRootType type);
    static size_t getSubjectWorldRootLength(SubjectWorldRootType type);
    // True when the host path lies under the root, ending at a component boundary.
    static bool isPathInSubjectWorld(const char* hostPath, SubjectWorldRootType type);

    // ---- Walks; results are positive errno values, 0 on success ----
    static int canonicalisePath(const char* subjectPath, char* out, size_t outSize,
                                CanonicaliseFlags flags, char** subjectPart = nullptr);
    static int resolveTargetPath(char* path, size_t size, CanonicaliseFlags flags, char* start,
                                 int linkCount);
    static int buildCwdRelativePath(const char* subjectPath, char* out, size_t outSize,
                                    char** start);
    // `path` holds a path relative to dirfd on entry and on success either its jailed form
    // relative to dirfd or the full host path; *fullPath gets the full host path (caller frees).
    static int resolveRelativeTargetPath(int dirfd, char* path, size_t size, char** fullPath,
                                         const char* base, CanonicaliseFlags flags,
                                         int linkCount);
    char* jailPathIfSubject(char* path, char* out, int outSize);

    // Where a /proc link that names a directory (a process's root or cwd, a descriptor) leads,
    // as a host path, so that a ".." behind it climbs from there as in the kernel: 0 or an
    // errno when the jailed path names no such link. Installed by the /proc emulation; without
    // it such a ".." is taken on the text.
    typedef int (*ProcLinkTarget)(const char* jailedPath, char* out, size_t outSize);
    static void setProcLinkTarget(ProcLinkTarget target);

    // ---- Exec hand-over file ----
    bool findExecDataFile();
    void readExecData(void* out, size_t length);
    void finishExecDataFile();
    void closeExecDataFile();
    int getExecDataDescriptor() const { return execDataDescriptor; }
    uint64_t getExecDataBytesLeft() const { return execDataBytesLeft; }

    // Detects a start with the program already open (auxiliary vector AT_EXECFD, or "-d<fd>").
    static bool parseDescriptorStart(int argc, char** argv, char** envp, int* fd, int* mode);

    // ---- Command name (comm) ----
    void setCommandName(ThreadContext* thread, const char* name);
    void getCommandName(ThreadContext* thread, char out[16]);
    // Held across a fork by the forking thread; released in parent and child.
    void holdCommandNameForFork(ThreadContext* thread);
    void releaseCommandNameAfterFork(ThreadContext* thread);

    static constexpr size_t kCommandNameSize = 16;

protected:
    friend void createExecDataFile(BaseFuse* fuse);
    friend void writeExecData(BaseFuse* fuse, const void* data, size_t length);

    int32_t execDataDescriptor;
    uint64_t execDataBytesLeft;
    char commandName[kCommandNameSize];
    uint32_t commandNameLock;
};

// Creates the unlinked, inheritable hand-over file and writes its self-inode.
void createExecDataFile(BaseFuse* fuse);
// Appends to the hand-over file; a short write ends the process.
void writeExecData(BaseFuse* fuse, const void* data, size_t length);

// Process-wide state of a descriptor start.
extern int32_t programDescriptor;  // the x86 program already open, -1 when none
extern uint8_t secureStartFlag;    // a set-ID start: no environment switches, AT_SECURE 1

// May the subject's own form of an AF_UNIX socket path be used on the host?
bool pathsReferToSameFile(const char* name, const char* hostPath);
// How much shorter the subject sees a link's text when it carries the world root.
int getSymlinkLengthAdjustment(const char* hostPath, mode_t mode);
// Is `linkText` the text of an escape symlink at host path `outsidePath`?
bool isEscapeSymlinkTarget(const char* outsidePath, const char* linkText, struct stat* st);

#endif
