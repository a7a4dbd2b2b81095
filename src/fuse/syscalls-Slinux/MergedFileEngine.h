// The engine behind the four merged account files ("/etc/passwd", "/etc/group", "/etc/shadow",
// "/etc/gshadow"): the world's copy and the host's file of the same name are read whole, merged
// line by line by the kind's merge function, and the merged text is kept in the descriptor's
// entry. Reads, seeks, fstat and mappings are served from that text; writes and truncations
// store the changed text less the host's lines in the world's copy, never in the host's file.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_MERGEDFILEENGINE_H
#define HELIART_FUSE_SYSCALLS_SLINUX_MERGEDFILEENGINE_H

#include "fuse/Slinux/FileSyscallType.h"

#include <stddef.h>
#include <stdint.h>

class ThreadContext;
struct CachedFileContent;
struct TextFileBuffer;

// Leaves the merged text in `host`; `world` is only read.
typedef void (*MergeFunction)(TextFileBuffer* world, TextFileBuffer* host);

class AbstractMergeFileDescriptor {
public:
    // The merged text (new[]; *out its length) of the world copy `path` (read from `fd`, which
    // is then put back at offset 0, or opened here when fd is -1) and the host's file. Null,
    // with the errno in *out, when the copy cannot be read. Without a readable host file the
    // copy's text comes back unchanged.
    // With `hostText`, the host file's text as read goes there too (malloc'd; no bytes when
    // the host's file was not read).
    static char* readMergedData(ThreadContext* thread, MergeFunction merge, int fd,
                                const char* path, size_t* out,
                                CachedFileContent* hostText = nullptr);
    static size_t getMergedSizeFromPath(ThreadContext* thread, bool* failed, MergeFunction merge,
                                        const char* path);

    // What the four kinds share: open, stat/lstat by path and the start-up adoption, each with
    // the kind's type code and merge function.
    static SyscallReturn openMerged(ThreadContext* t, bool* isError, const char* path, int flags,
                                    int mode, int32_t type, MergeFunction merge);
    static SyscallReturn statMerged(ThreadContext* t, bool* isError, const char* path,
                                    TargetStat64* st, bool followLink, MergeFunction merge);
    static void adoptMerged(ThreadContext* t, unsigned int fd, MergeFunction merge);

    static SyscallReturn doRead(ThreadContext* t, bool* isError, int fd, void* buffer,
                                size_t count);
    static SyscallReturn doWrite(ThreadContext* t, bool* isError, int fd, const void* buffer,
                                 size_t count);
    static SyscallReturn doLseek(ThreadContext* t, bool* isError, int fd, long offset,
                                 int whence);
    static SyscallReturn doLlseek(ThreadContext* t, bool* isError, int fd, uint64_t offset,
                                  uint64_t* result, unsigned int whence);
    static SyscallReturn doFstat64(ThreadContext* t, bool* isError, int fd, TargetStat64* st);
    static SyscallReturn doFtruncate(ThreadContext* t, bool* isError, int fd, long length);
    static SyscallReturn doFtruncate64(ThreadContext* t, bool* isError, int fd, int64_t length);
    static SyscallReturn doMmap(ThreadContext* t, bool* isError, uint32_t address,
                                uint32_t length, int prot, int flags, int fd, uint64_t offset);
    static SyscallReturn doMmap2(ThreadContext* t, bool* isError, uint32_t address,
                                 uint32_t length, int prot, int flags, int fd, uint64_t offset);

    // The shared operation of a slot (null for the slots the kinds leave to others).
    static SpecialFileMethod operation(FileSyscallType slot);
};

// A descriptor of an unlinked temporary file holding `size` bytes of `data`, reopened with the
// access mode of `fd`; -1 when the reopen fails. Creating or filling it failing ends the process.
int createTemporaryFileForMapping(int fd, const char* data, size_t size);

#endif
