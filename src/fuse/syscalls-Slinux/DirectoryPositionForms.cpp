// A directory's position form: ext2/3/4 directories read by hash end at 2^63 - 1 for a 64-bit
// caller, linear ones at their size; so do overlay directories that lie in one layer on ext2/3/4
// (merged ones refuse SEEK_END). A second descriptor of the directory asks the host without
// moving the position the program's descriptor shares.
#include "fuse/syscalls-Slinux/DirectoryPositionForms.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "utility/PrivateDescriptors.h"

#include "subjectMachineStateManager/common/FileDescriptorEntry.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr uint64_t kExtFamilyMagic = 0xEF53;
constexpr uint64_t kOverlayMagic = 0x794c7630;

DirectoryPositionForm probe(int fd, uint64_t magic)
{
    struct stat status;
    const bool mayHash = magic == kExtFamilyMagic || magic == kOverlayMagic;
    if (!mayHash || fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode))
        return DirectoryPositionForm::Exact;
    // A path-only descriptor reads nothing and seeks nowhere: the host answers it.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_PATH) != 0)
        return DirectoryPositionForm::Exact;
    const int second = privateDescriptors::openAt(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without a second look (no search right any more) ext2/3/4's usual, hashed, form is assumed.
    if (second < 0)
        return magic == kExtFamilyMagic ? DirectoryPositionForm::HighHalf
                                        : DirectoryPositionForm::Exact;
    const off_t end = lseek(second, 0, SEEK_END);
    close(second);
    return uint64_t(end) == directoryPositions::kHostEnd ? DirectoryPositionForm::HighHalf
                                                         : DirectoryPositionForm::Exact;
}

} // namespace

DirectoryPositionForm directoryPositionFormOf(ThreadContext* t, int fd)
{
    FileDescriptorTable* table = t ? t->descriptorTable : nullptr;
    const FileDescriptorEntry* seen = nullptr;
    uint64_t magic = 0;
    if (table != nullptr) {
        SpinLock::lock(&table->entriesLock, t);
        if (descriptorEntries::isInTable(table, fd) && table->entries[fd] != nullptr) {
            seen = table->entries[fd];
            magic = seen->fileSystemMagic;
            const auto known = DirectoryPositionForm(seen->positionForm);
            if (known != DirectoryPositionForm::Unknown) {
                SpinLock::unlock(&table->entriesLock, t);
                return known;
            }
        }
        SpinLock::unlock(&table->entriesLock, t);
    }
    if (seen == nullptr) {
        struct statfs fs;
        magic = fstatfs(fd, &fs) == 0 ? uint64_t(fs.f_type) : 0;
    }
    const DirectoryPositionForm form = probe(fd, magic);
    if (seen == nullptr)
        return form;
    // The descriptor may have been closed and reused meanwhile; a new entry learns its own form.
    SpinLock::lock(&table->entriesLock, t);
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd] == seen)
        table->entries[fd]->positionForm = uint8_t(form);
    SpinLock::unlock(&table->entriesLock, t);
    return form;
}
