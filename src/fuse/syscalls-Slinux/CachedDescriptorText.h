// The text a descriptor of the merged /etc kinds or the resolver kind serves from memory: kept
// in the descriptor's entry (first cached block) with the entry's own offset. Every access
// takes the descriptor table's lock; bytes are copied while it is held, so a concurrent write
// that replaces the block cannot free it under a reader.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_CACHEDDESCRIPTORTEXT_H
#define HELIART_FUSE_SYSCALLS_SLINUX_CACHEDDESCRIPTORTEXT_H

#include <stddef.h>
#include <stdint.h>

class ThreadContext;

namespace cachedText {

// What an entry holds: `found` without an entry, `cached` without a block.
struct Snapshot {
    bool found;
    bool cached;
    uint64_t offset;
    uint64_t size;
};

Snapshot look(ThreadContext* thread, int fd);

// Copies up to `count` bytes into `buffer`: with `advance` from the entry's offset, which then
// moves past them, otherwise from `at`. False without an entry or block.
bool copyOut(ThreadContext* thread, int fd, void* buffer, size_t count, bool advance,
             uint64_t at, size_t* copied);

// A new descriptor's entry: type, path and a malloc'd copy of `size` bytes (none when `bytes`
// is null). False when the block cannot be had.
bool recordWithText(ThreadContext* thread, int fd, int32_t type, const char* path,
                    const char* bytes, size_t size);

// The entry's block replaced by `bytes` (malloc'd, taken over); with `setOffset` the offset
// becomes `offset`. False (the block freed) without an entry.
bool replace(ThreadContext* thread, int fd, uint8_t* bytes, uint64_t size, bool setOffset,
             uint64_t offset);

// A malloc'd copy of the block with room for `room` bytes (at least its size); null without
// an entry or block, or when memory runs out (*size then 0).
uint8_t* copyBlock(ThreadContext* thread, int fd, uint64_t room, uint64_t* size);

bool setOffset(ThreadContext* thread, int fd, uint64_t offset);

// The entry's second block, a kind's own record beside the text (the merged kinds keep the
// host's lines there): replaced by `bytes` (malloc'd, taken over; freed without an entry), and
// copied out (null without an entry or block).
bool replaceSecond(ThreadContext* thread, int fd, uint8_t* bytes, uint64_t size);
uint8_t* copySecond(ThreadContext* thread, int fd, uint64_t* size);

} // namespace cachedText

#endif
