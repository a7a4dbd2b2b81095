// Staging buffers between subject memory and host I/O: the one place that decides, per buffer,
// whether a host call works on subject memory in place or on a host buffer, and that copies
// staged data in and back. Every call reads the memory-consistency mode afresh:
//
//   operation                          mode 0              modes 1, 2          mode 3
//   allocateTargetIoBuffer             subject memory      staging buffer      staging buffer
//   copyTargetIoBufferToSubject        nothing             copy back, free     copy back, free
//   allocateTargetIoBufferFromSubject  subject memory      subject memory      staged copy
//   allocateTargetIovecArray           into subject mem.   staged per entry    staged per entry
//   allocateTargetIovecArrayFromSubject into subject mem.  into subject mem.   staged copies
//
// Callers, for a buffer the host fills: validate the range for writing
// (Fuse::validateSubjectRange; on failure make the host call with the subject address unchanged,
// subjectToHostAddress, so that the host reports the fault); allocateTargetIoBuffer; the host
// call; copyTargetIoBufferToSubject with its result. For a buffer the host reads: validate for
// reading, allocateTargetIoBufferFromSubject, the call, freeTargetIoBufferFromSubject.
// For iovec arrays: allocateTargetIovecArray ... copyTargetIovecArrayToSubject, or
// allocateTargetIovecArrayFromSubject ... freeTargetIovecArrayFromSubject. When an allocation
// reports an error the host call is skipped but the matching release is still made.
// A staging buffer at a 4096-byte boundary of the subject is host-page-aligned.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_FUSEIOBUFFERS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_FUSEIOBUFFERS_H

#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>
#include <sys/uio.h>

class ThreadContext;

typedef uint32_t u32int;

// The host side of a subject iovec array (8-byte little-endian {base, length} entries): the host
// entries a call such as readv takes, and the subject bases and lengths as read at allocation.
// The copy-back writes where these say, never re-reading the subject's array (which another
// thread may have changed meanwhile).
struct TargetIovecArray {
    struct iovec* entries;    // count entries for the host call
    SubjectAddress* bases;    // the subject's iov_base of each entry
    uint32_t* lengths;        // and its iov_len
    u32int count;
    bool staged;              // entries hold staging buffers of their own
};

// Where the host finds the subject byte at `address` now: at the address itself while subject
// memory is directly addressable, otherwise in whichever window its page lies. For arguments
// handed on whose size is not known (the host seldom reads them).
void* hostViewOfSubjectAddress(SubjectAddress address);

// Single buffers. The copy-back copies `length` bytes (the host call's result) when the call
// succeeded and length > 0, and frees the buffer in every case. It answers the bytes that reached
// the subject: fewer than `length` when its buffer stopped being writable meanwhile (the call
// then answers EFAULT, unless it answers the partial count through answerPartialCopy).
unsigned char* allocateTargetIoBuffer(ThreadContext* t, SubjectAddress address, u32int size);
int32_t copyTargetIoBufferToSubject(ThreadContext* t, unsigned char* buffer,
                                    SubjectAddress address, int32_t length, bool* isError);
void freeTargetIoBuffer(ThreadContext* t, unsigned char* buffer);
// `staged`, when given, receives the bytes the buffer holds: fewer than `size` when the subject's
// buffer stopped being readable meanwhile (the rest is zeros; a write-like call writes only
// those bytes and answers with answerPartialCopy).
unsigned char* allocateTargetIoBufferFromSubject(ThreadContext* t, SubjectAddress address,
                                                 u32int size, u32int* staged = nullptr);
void freeTargetIoBufferFromSubject(ThreadContext* t, unsigned char* buffer);

// Iovec arrays. The allocations clear *isError, and on a bad entry set it and store the errno
// (EFAULT 14 or EINVAL 22, the later entry's when several fail) in *result. Reading: an entry
// whose buffer is not wholly writable gives EFAULT, a negative length (as signed 32 bits)
// EINVAL. Writing (mode 3): only the first entry's unreadable buffer gives EFAULT; a later one
// is passed as a null base with its length, so that the host call decides.
// `translatorFills` stages in every mode: the translator's own code, not the host, writes the
// entries, and must never be handed a buffer it has not checked.
// `clipped`: the file calls' form, where Linux moves the bytes up to the first page it cannot
// use: the entry that runs into such a page is cut short there and the later ones are left
// empty (unless nothing comes before it, which stays the call's EFAULT).
TargetIovecArray* allocateTargetIovecArray(ThreadContext* t, bool* isError, uint64_t* result,
                                           SubjectAddress iov, u32int count,
                                           bool translatorFills = false, bool clipped = false);
// Copies back the first `transferred` bytes (the host call's result) across the entries in
// order, then frees the buffers and the array. With *isError set nothing is copied. Answers the
// bytes that reached the subject, counted as for a single buffer.
uint64_t copyTargetIovecArrayToSubject(ThreadContext* t, TargetIovecArray* array, bool* isError,
                                       uint64_t transferred);
void freeTargetIovecArray(ThreadContext* t, TargetIovecArray* array);
// What a read-like call answers after a copy-back that reached `reached` of `wanted` bytes: a
// partial count stands, as Linux counts one, and no longer makes the call EFAULT; with nothing
// reached the call answers EFAULT.
uint64_t answerPartialCopy(uint64_t reached, uint64_t wanted);
TargetIovecArray* allocateTargetIovecArrayFromSubject(ThreadContext* t, bool* isError,
                                                      uint64_t* result, SubjectAddress iov,
                                                      u32int count, bool clipped = false);
void freeTargetIovecArrayFromSubject(ThreadContext* t, TargetIovecArray* array);

// Host buffers; an allocation failure ends the process.
template <typename T>
T* allocateMemory(u32int size);
template <typename T>
T* allocateMemoryPageAligned(u32int size);

#endif
