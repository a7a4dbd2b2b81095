// Staging buffers between subject memory and host I/O, by memory-consistency mode.
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ProcessEnvironmentUtilities.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"
#include "translationDataManager/common/SyscallCopyFaults.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The call's fault count as this thread's last staging copy began: a partial count the call
// answers takes on only the faults of that copy.
thread_local uint32_t faultsBeforeCopyBack = 0;

// Mode 3 (SYNC_SHARED_PAGES): data the host consumes is staged too.
bool stagesHostReads()
{
    return memoryConsistencyMode == 3;
}

// Host address of a subject address through the page map of its first byte.
void* hostAddressOf(SubjectAddress address)
{
    return reinterpret_cast<void*>(mappedHostAddress(address));
}

// A buffer for a subject buffer: host-page-aligned when the subject's starts a subject page.
unsigned char* stagingBuffer(SubjectAddress address, u32int size)
{
    if (address == pageAlignDown(address))
        return allocateMemoryPageAligned<unsigned char>(size);
    return allocateMemory<unsigned char>(size);
}

TargetIovecArray* newIovecArray(u32int count, bool staged)
{
    TargetIovecArray* array = new TargetIovecArray;
    array->entries = new struct iovec[count];
    array->bases = new SubjectAddress[count];
    array->lengths = new uint32_t[count];
    array->count = count;
    array->staged = staged;
    return array;
}

void deleteIovecArray(TargetIovecArray* array, bool freeBuffers)
{
    if (array == nullptr)
        return;
    if (freeBuffers && array->staged) {
        for (u32int i = 0; i < array->count; ++i)
            free(array->entries[i].iov_base);
    }
    delete[] array->entries;
    delete[] array->bases;
    delete[] array->lengths;
    delete array;
}

// Reads the subject's entries; each host entry starts empty.
void readSubjectIovec(TargetIovecArray* array, SubjectAddress iov)
{
    for (u32int i = 0; i < array->count; ++i) {
        array->bases[i] = loadSubjectU32(iov + 8 * i);
        array->lengths[i] = loadSubjectU32(iov + 8 * i + 4);
        array->entries[i].iov_base = nullptr;
        array->entries[i].iov_len = 0;
    }
}

// Cuts the entries at the first page the access may not use, when some bytes come before it.
// Left alone with a negative length anywhere: that is the call's EINVAL before any copy.
void clipAtFirstBadPage(ThreadContext* t, TargetIovecArray* array, bool writing)
{
    for (u32int i = 0; i < array->count; ++i) {
        if (int32_t(array->lengths[i]) < 0)
            return;
    }
    uint64_t before = 0;
    for (u32int i = 0; i < array->count; ++i) {
        const uint32_t length = array->lengths[i];
        if (length == 0)
            continue;
        const uint32_t usable =
            array->bases[i] == 0
                ? 0
                : theFuse->usableSubjectPrefix(t, array->bases[i], length, !writing, writing);
        if (usable == length) {
            before += length;
            continue;
        }
        if (before == 0 && usable == 0)
            return;
        array->lengths[i] = usable;
        for (u32int j = i + 1; j < array->count; ++j) {
            array->bases[j] = 0;
            array->lengths[j] = 0;
        }
        return;
    }
}

// Entries in place: the host address of each base (a base on an unmapped page lands in the
// window that holds no subject memory, so the host reports it) and the length sign-extended.
void pointIntoSubjectMemory(TargetIovecArray* array)
{
    for (u32int i = 0; i < array->count; ++i) {
        array->entries[i].iov_base = array->bases[i] == 0 ? nullptr : hostAddressOf(array->bases[i]);
        array->entries[i].iov_len = size_t(int64_t(int32_t(array->lengths[i])));
    }
}

void fail(bool* isError, uint64_t* result, int error)
{
    *isError = true;
    *result = uint64_t(error);
}

} // namespace

// A staging buffer the program sized (gigabytes, say): null when it cannot be had, and the
// call answers ENOMEM as the kernel does for memory it cannot get.
template <typename T>
T* allocateMemory(u32int size)
{
    return static_cast<T*>(malloc(size == 0 ? 1 : size));
}

template <typename T>
T* allocateMemoryPageAligned(u32int size)
{
    static const size_t alignment = size_t(getpagesize());
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment, size == 0 ? 1 : size) != 0)
        return nullptr;
    return static_cast<T*>(memory);
}

template unsigned char* allocateMemory<unsigned char>(u32int);
template char* allocateMemory<char>(u32int);
template unsigned char* allocateMemoryPageAligned<unsigned char>(u32int);
template char* allocateMemoryPageAligned<char>(u32int);

void* hostViewOfSubjectAddress(SubjectAddress address)
{
    if (isSubjectMemoryDirectlyAddressable())
        return reinterpret_cast<void*>(uintptr_t(address));
    return hostAddressOf(address);
}

unsigned char* allocateTargetIoBuffer(ThreadContext* t, SubjectAddress address, u32int size)
{
    if (isSubjectMemoryDirectlyAddressable())
        return static_cast<unsigned char*>(subjectToHostAddress(t, address));
    return stagingBuffer(address, size);
}

int32_t copyTargetIoBufferToSubject(ThreadContext*, unsigned char* buffer,
                                    SubjectAddress address, int32_t length, bool* isError)
{
    if (isSubjectMemoryDirectlyAddressable())
        return length;
    int32_t answer = length;
    faultsBeforeCopyBack = SyscallCopyFaults::count();
    if (!*isError && length > 0)
        answer = int32_t(copyTargetToSubjectCounted(buffer, address, uint32_t(length)));
    free(buffer);
    return answer;
}

void freeTargetIoBuffer(ThreadContext*, unsigned char* buffer)
{
    if (!isSubjectMemoryDirectlyAddressable())
        free(buffer);
}

unsigned char* allocateTargetIoBufferFromSubject(ThreadContext* t, SubjectAddress address,
                                                 u32int size, u32int* staged)
{
    if (staged != nullptr)
        *staged = size;
    if (!stagesHostReads())
        return static_cast<unsigned char*>(subjectToHostAddress(t, address));
    unsigned char* buffer = stagingBuffer(address, size);
    if (buffer == nullptr)
        return nullptr;
    faultsBeforeCopyBack = SyscallCopyFaults::count();
    const uint32_t copied = copySubjectToTargetCounted(address, buffer, size);
    // Past a page that went away the buffer holds no subject bytes: never the heap's old ones.
    memset(buffer + copied, 0, size - copied);
    if (staged != nullptr)
        *staged = copied;
    return buffer;
}

void freeTargetIoBufferFromSubject(ThreadContext*, unsigned char* buffer)
{
    if (stagesHostReads())
        free(buffer);
}

TargetIovecArray* allocateTargetIovecArray(ThreadContext* t, bool* isError, uint64_t* result,
                                           SubjectAddress iov, u32int count, bool translatorFills,
                                           bool clipped)
{
    const bool staged = translatorFills || !isSubjectMemoryDirectlyAddressable();
    TargetIovecArray* array = newIovecArray(count, staged);
    readSubjectIovec(array, iov);
    if (clipped)
        clipAtFirstBadPage(t, array, true);
    if (!staged) {
        pointIntoSubjectMemory(array);
        return array;
    }
    *isError = false;
    // Every entry is checked, so that the last failing one decides the errno.
    for (u32int i = 0; i < count; ++i) {
        const SubjectAddress base = array->bases[i];
        const int32_t length = int32_t(array->lengths[i]);
        if (base != 0 && !theFuse->validateSubjectAddress(t, base, false, true)) {
            fail(isError, result, EFAULT);
        } else if (length < 0) {
            fail(isError, result, EINVAL);
        } else if (base != 0 &&
                   !theFuse->validateSubjectRange(t, base, uint32_t(length), false, true)) {
            // Writable at its start but not throughout: the copy-back would fault.
            fail(isError, result, EFAULT);
        } else if (!*isError) {
            array->entries[i].iov_len = size_t(length);
            if (base != 0) {
                array->entries[i].iov_base = stagingBuffer(base, uint32_t(length));
                if (array->entries[i].iov_base == nullptr)
                    fail(isError, result, ENOMEM);
            }
        }
    }
    return array;
}

uint64_t copyTargetIovecArrayToSubject(ThreadContext*, TargetIovecArray* array, bool* isError,
                                       uint64_t transferred)
{
    if (array == nullptr)
        return transferred;
    uint64_t reached = transferred;
    faultsBeforeCopyBack = SyscallCopyFaults::count();
    if (array->staged && !*isError) {
        uint64_t remaining = transferred;
        reached = 0;
        for (u32int i = 0; i < array->count && remaining > 0; ++i) {
            if (array->entries[i].iov_base == nullptr)
                continue;
            const uint64_t length = array->entries[i].iov_len;
            const uint32_t copied = uint32_t(remaining < length ? remaining : length);
            const uint32_t landed =
                copyTargetToSubjectCounted(array->entries[i].iov_base, array->bases[i], copied);
            reached += landed;
            if (landed != copied)
                break;
            remaining -= copied;
        }
    }
    deleteIovecArray(array, true);
    return reached;
}

uint64_t answerPartialCopy(uint64_t reached, uint64_t wanted)
{
    if (reached != wanted && reached != 0)
        SyscallCopyFaults::absorb(faultsBeforeCopyBack);
    return reached;
}

void freeTargetIovecArray(ThreadContext*, TargetIovecArray* array)
{
    deleteIovecArray(array, true);
}

TargetIovecArray* allocateTargetIovecArrayFromSubject(ThreadContext* t, bool* isError,
                                                      uint64_t* result, SubjectAddress iov,
                                                      u32int count, bool clipped)
{
    const bool staged = stagesHostReads();
    TargetIovecArray* array = newIovecArray(count, staged);
    readSubjectIovec(array, iov);
    if (clipped)
        clipAtFirstBadPage(t, array, false);
    if (!staged) {
        pointIntoSubjectMemory(array);
        return array;
    }
    *isError = false;
    const uint32_t faults = SyscallCopyFaults::count();
    bool cut = false;
    uint64_t stagedBytes = 0;
    for (u32int i = 0; i < count; ++i) {
        const SubjectAddress base = array->bases[i];
        const int32_t length = int32_t(array->lengths[i]);
        // Only the first entry's unreadable buffer is refused; a later one goes to the host
        // as a null base with its length, and the host call decides (a short count or EFAULT).
        // A buffer readable at its start but not throughout is treated as unreadable: copying
        // it here would fault inside the translator.
        if (i == 0 && base != 0 && !theFuse->validateSubjectAddress(t, base, true, false)) {
            fail(isError, result, EFAULT);
        } else if (length < 0) {
            fail(isError, result, EINVAL);
        } else {
            const bool readable =
                base != 0 && theFuse->validateSubjectRange(t, base, uint32_t(length), true, false);
            if (i == 0 && base != 0 && !readable) {
                fail(isError, result, EFAULT);
            } else if (!*isError) {
                array->entries[i].iov_len = size_t(length);
                if (cut) {
                    array->entries[i].iov_len = 0;
                } else if (readable) {
                    unsigned char* buffer = stagingBuffer(base, uint32_t(length));
                    if (buffer == nullptr) {
                        fail(isError, result, ENOMEM);
                        continue;
                    }
                    const uint32_t copied =
                        copySubjectToTargetCounted(base, buffer, uint32_t(length));
                    array->entries[i].iov_base = buffer;
                    // A buffer that went away meanwhile ends the data there, as Linux's
                    // vector write stops at it.
                    if (copied != uint32_t(length)) {
                        array->entries[i].iov_len = copied;
                        cut = true;
                    }
                    stagedBytes += copied;
                }
            }
        }
    }
    // Bytes staged before a buffer went away are written and counted; none is EFAULT.
    if (cut && stagedBytes != 0)
        SyscallCopyFaults::absorb(faults);
    return array;
}

void freeTargetIovecArrayFromSubject(ThreadContext*, TargetIovecArray* array)
{
    deleteIovecArray(array, true);
}
