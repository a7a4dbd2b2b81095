// The file operations that an emulated file kind may provide, numbered as the kinds' tables
// index them, with the argument list of each (after the thread and the error flag). Paths are
// jailed host paths, buffers host buffers, records host records.
#ifndef HELIART_FUSE_SLINUX_FILESYSCALLTYPE_H
#define HELIART_FUSE_SLINUX_FILESYSCALLTYPE_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

// One list of rows drives everything here: a row gives a slot number, an enumerator, an operation
// name, the way the operation is found and its argument list. The list is expanded once into the
// FileSyscallType enumeration and once into FileOperation specialisations, which hold the exact
// function pointer type of each slot. Operations of different signatures share the single table
// type SpecialFileMethod; asSpecialFileMethod converts a typed operation on its way into a table,
// and asFileOperation gives it its real type back before it is called.
struct iovec;
// The argument lists use this type and utimbuf only through pointers, so a declaration is enough.
struct timeval;
struct utimbuf;

// The host's own 64-bit stat record (144 bytes on 64-bit PowerPC Linux).
typedef struct stat TargetStat64;

// X(value, enumerator, operation name, found by: P path / D descriptor, argument list)
#define HELIART_FILE_SYSCALL_SLOTS(X)                                                        \
    X(0, FILE_OPEN, Open, P, (const char*, int, int))                                        \
    X(1, FILE_DUP, Dup, D, (int))                                                            \
    X(2, FILE_DUP2, Dup2, D, (int, int))                                                     \
    X(3, FILE_ACCESS, Access, P, (const char*, int, int))                                    \
    X(4, FILE_CHDIR, Chdir, P, (const char*))                                                \
    X(5, FILE_READ, Read, D, (int, void*, size_t))                                           \
    X(6, FILE_WRITE, Write, D, (int, const void*, size_t))                                   \
    X(7, FILE_LSEEK, Lseek, D, (int, long, int))                                             \
    X(8, FILE_LLSEEK, Llseek, D, (int, uint64_t, uint64_t*, unsigned int))                   \
    X(9, FILE_CLOSE, Close, D, (int))                                                        \
    X(10, FILE_STAT64, Stat64, P, (const char*, TargetStat64*))                              \
    X(11, FILE_LSTAT64, Lstat64, P, (const char*, TargetStat64*))                            \
    X(12, FILE_FSTAT64, Fstat64, D, (int, TargetStat64*))                                    \
    X(13, FILE_FCNTL64, Fcntl64, D, (int, int, long))                                        \
    X(14, FILE_GETDENTS64, Getdents64, D, (int, void*, unsigned int))                        \
    X(15, FILE_SENDFILE64, Sendfile64, D, (int, int, int64_t*, size_t))                      \
    X(16, FILE_TRUNCATE64, Truncate64, P, (const char*, int64_t))                            \
    X(17, FILE_FTRUNCATE64, Ftruncate64, D, (int, int64_t))                                  \
    X(18, FILE_FCNTL, Fcntl, D, (int, int, long))                                            \
    X(19, FILE_GETDENTS, Getdents, D, (int, void*, unsigned int))                            \
    X(20, FILE_READLINK, Readlink, P, (const char*, char*, size_t))                          \
    X(21, FILE_LINK, Link, P, (const char*, const char*))                                    \
    X(22, FILE_RENAME, Rename, P, (const char*, const char*))                                \
    X(23, FILE_UNLINK, Unlink, P, (const char*))                                             \
    X(24, FILE_MKDIR, Mkdir, P, (const char*, int))                                          \
    X(25, FILE_RMDIR, Rmdir, P, (const char*))                                               \
    X(26, FILE_CHOWN, Chown, P, (const char*, uint32_t, uint32_t))                           \
    X(27, FILE_LCHOWN, Lchown, P, (const char*, uint32_t, uint32_t))                         \
    X(28, FILE_FCHOWN, Fchown, D, (int, uint32_t, uint32_t))                                 \
    X(29, FILE_MKNOD, Mknod, P, (const char*, int, uint32_t))                                \
    X(30, FILE_CHMOD, Chmod, P, (const char*, int))                                          \
    X(31, FILE_FCHMOD, Fchmod, D, (int, int))                                                \
    X(32, FILE_READV, Readv, D, (int, const struct iovec*, int))                             \
    X(33, FILE_WRITEV, Writev, D, (int, const struct iovec*, int))                           \
    X(34, FILE_PREAD64, Pread, D, (int, void*, size_t, int64_t))                             \
    X(35, FILE_PWRITE64, Pwrite, D, (int, const void*, size_t, int64_t))                     \
    X(36, FILE_READDIR, Readdir, D, (int, void*, unsigned int))                              \
    X(37, FILE_SENDFILE, Sendfile, D, (int, int, long*, size_t))                             \
    X(38, FILE_UTIMES, Utimes, P, (const char*, const struct timeval*))                      \
    X(39, FILE_UTIME, Utime, P, (const char*, const struct utimbuf*))                        \
    X(40, FILE_MMAP, Mmap, D, (uint32_t, uint32_t, int, int, int, uint64_t))                 \
    X(41, FILE_MMAP2, Mmap2, D, (uint32_t, uint32_t, int, int, int, uint64_t))               \
    X(42, FILE_GETXATTR, Getxattr, P, (const char*, const char*, void*, size_t))             \
    X(43, FILE_LGETXATTR, Lgetxattr, P, (const char*, const char*, void*, size_t))           \
    X(44, FILE_FGETXATTR, Fgetxattr, D, (int, const char*, void*, size_t))                   \
    X(45, FILE_SETXATTR, Setxattr, P, (const char*, const char*, const void*, size_t, int))  \
    X(46, FILE_LSETXATTR, Lsetxattr, P, (const char*, const char*, const void*, size_t, int))\
    X(47, FILE_FSETXATTR, Fsetxattr, D, (int, const char*, const void*, size_t, int))        \
    X(48, FILE_LISTXATTR, Listxattr, P, (const char*, char*, size_t))                        \
    X(49, FILE_LLISTXATTR, Llistxattr, P, (const char*, char*, size_t))                      \
    X(50, FILE_FLISTXATTR, Flistxattr, D, (int, char*, size_t))                              \
    X(51, FILE_REMOVEXATTR, Removexattr, P, (const char*, const char*))                      \
    X(52, FILE_LREMOVEXATTR, Lremovexattr, P, (const char*, const char*))                    \
    X(53, FILE_FREMOVEXATTR, Fremovexattr, D, (int, const char*))                            \
    X(54, FILE_TRUNCATE, Truncate, P, (const char*, long))                                   \
    X(55, FILE_FTRUNCATE, Ftruncate, D, (int, long))                                         \
    X(56, FILE_FCHDIR, Fchdir, D, (int))                                                     \
    X(57, FILE_SYMLINK, Symlink, P, (const char*, const char*))                              \
    X(58, FILE_STATFS64, Statfs64, P, (const char*, size_t, void*))                          \
    X(59, FILE_FSTATFS64, Fstatfs64, D, (int, size_t, void*))

// The values are table indexes, so changing a row's number moves its slot in the tables that use
// it. The count is written by hand: the last row is 59 and the count 60, and a new row has to
// raise it.
enum FileSyscallType : uint32_t {
// Uses the first two columns only: the row with 5 and FILE_READ becomes "FILE_READ = 5,". The
// trailing comma separates the rows and lets the count follow the last one.
#define HELIART_SLOT_ENUMERATOR(value, name, op, foundBy, args) name = value,
    HELIART_FILE_SYSCALL_SLOTS(HELIART_SLOT_ENUMERATOR)
#undef HELIART_SLOT_ENUMERATOR
    FILE_SYSCALL_TYPE_COUNT = 60
};

// An operation as the tables hold it; FileOperation<slot>::Pointer is its real type.
typedef SyscallReturn (*SpecialFileMethod)(ThreadContext*, ...);

// Args holds just the operation's own arguments; the thread and the error flag are put in front of
// them here, so the rows need not repeat them.
template <typename... Args>
struct FileOperationShape {
    // For FILE_READ this is a function taking ThreadContext*, bool*, int, void* and size_t.
    typedef SyscallReturn (*Pointer)(ThreadContext*, bool*, Args...);
};

// Has no general definition, so a value without a row, such as FILE_SYSCALL_TYPE_COUNT, does not
// compile when its Pointer is asked for.
template <FileSyscallType slot>
struct FileOperation;

// A row's argument list comes in parentheses because its commas would otherwise split the macro's
// arguments. HELIART_UNPAREN directly before it takes them off again: (int, void*, size_t) becomes
// the three template arguments int, void*, size_t. For byPath the column is turned into a string
// and its first character compared, so P gives true and D gives false.
#define HELIART_SLOT_SHAPE(value, name, op, foundBy, args)              \
    template <>                                                         \
    struct FileOperation<name> : FileOperationShape<HELIART_UNPAREN args> { \
        static constexpr bool byPath = #foundBy[0] == 'P';              \
    };
// Looked up when the rows are expanded, not when HELIART_SLOT_SHAPE is defined, so it only has to
// stand before the expansion below.
#define HELIART_UNPAREN(...) __VA_ARGS__
// Makes one specialisation per row. Two rows with the same number would define the same
// specialisation twice, so the compiler rejects a duplicate slot.
HELIART_FILE_SYSCALL_SLOTS(HELIART_SLOT_SHAPE)
#undef HELIART_SLOT_SHAPE

// A typed operation into its table form and back.
template <FileSyscallType slot>
inline SpecialFileMethod asSpecialFileMethod(typename FileOperation<slot>::Pointer operation)
{
    // Only the pointer's type changes. The parameter type is fixed by the slot, so an operation
    // with another signature does not compile. The result must not be called as it is: the table
    // type is variadic and the operations are not.
    return reinterpret_cast<SpecialFileMethod>(operation);
}

// The slot must be the one that the method was stored under. The table type no longer tells the
// signature, so the compiler cannot notice a wrong slot here, and the call would then pass the
// wrong arguments. A null method stays null, so it can be tested before or after the conversion.
template <FileSyscallType slot>
inline typename FileOperation<slot>::Pointer asFileOperation(SpecialFileMethod method)
{
    // Converting a function pointer to another function pointer type and back yields the original
    // pointer, which makes the call through the result valid.
    return reinterpret_cast<typename FileOperation<slot>::Pointer>(method);
}

#endif
