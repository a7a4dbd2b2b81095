// Operations shared by the file, socket and /proc calls between the jail and the host: subject
// paths to host paths, escape symlinks, special-file lookups, descriptor classification and
// F_DUPFD.
#ifndef HELIART_FUSE_SLINUX_FILEMANAGEMENTHELPERS_H
#define HELIART_FUSE_SLINUX_FILEMANAGEMENTHELPERS_H

#include "fuse/Slinux/EmulatedFileRegistry.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

class ThreadContext;

// ---- Paths ----
// 2 on success, -errno on failure, -ENOENT for an empty path. hostOut holds 4096 bytes.
int resolveSubjectPath(ThreadContext* thread, const char* subjectPath, char* hostOut,
                       bool followLastLink);
// The same for the *at calls; *hostCopyOut gets a new copy of the full host path (caller frees).
int buildPathRelativeToDirfd(ThreadContext* thread, int dirfd, const char* subjectPath,
                             char* hostOut, char** hostCopyOut, bool followLastLink);

// ---- Escape symlinks ----
// Length of the link text when hostPath is an escape symlink (text copied to out), 0 when it is
// not, -errno on failure. hostPath and out may be the same buffer.
int readEscapeSymlink(ThreadContext* thread, const char* hostPath, char* out, int outSize,
                      struct stat* targetStat);
bool isEscapeSymlinkEntry(const char* hostDir, const char* entryName, struct stat* targetStat);
int unlinkEscapeSymlink(const char* hostPath, bool* isError);
// True when the rename was handled here (result and isError set, or the process ended).
bool attemptToRenameEscapeSymlink(ThreadContext* thread, SyscallReturn* result, bool* isError,
                                  char* oldHostPath, char* newHostPath, char* newSubjectPath);
uint64_t correctLinkCountForEscapedSubdirs(const char* hostDir, uint64_t linkCount);

// ---- Special files ----
SpecialFileMethod getSpecialFileMethodForPath(FileSyscallType type, const char* hostPath);
SpecialFileMethod getSpecialFileMethodForDescriptor(ThreadContext* thread, FileSyscallType type,
                                                    int fd);
// Whether the descriptor's kind serves text as a file does (the emulated /proc, the merged /etc
// files): a read into a buffer that runs into a bad page fills the part before it, as Linux's
// files do, where the record kinds (event counters, /proc/<pid>/mem) answer EFAULT.
bool descriptorReadsAsText(ThreadContext* thread, int fd);

// ---- Descriptors ----
// The type code of a host descriptor; -1 for the daemon channel's socket and closed
// descriptors. One of a kind that cannot be determined counts as a plain host descriptor.
int32_t getFileDescriptorType(int fd, uint64_t* fsTypeOut);
void getNameFromAnonymousDescriptor(int fd, char* buf, size_t size);
int32_t classifyHostDescriptor(int fd, char* name, size_t size, uint64_t* fsTypeOut);
// Brings a descriptor entry's cached host path up to date.
void getDescriptorPath(int fd, char** cachedPath);
// The subject's fcntl F_DUPFD: the new descriptor, or an errno with *isError set.
int dupDescriptorAtLeast(ThreadContext* thread, bool* isError, int fd, int cmd, int minFd);

// The type code of a character device by its device number (low 32 bits).
int32_t characterDeviceType(uint32_t rdev);
int32_t blockDeviceType(uint32_t rdev);

#endif
