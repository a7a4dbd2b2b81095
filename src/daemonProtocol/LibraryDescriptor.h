// The identity of a mapped file region whose translated code the shared block cache keeps.
// 88 bytes in host (big-endian) order; the translator and heliart-daemon share this layout, its
// 104-byte request form and its key text.
#ifndef HELIART_DAEMONPROTOCOL_LIBRARYDESCRIPTOR_H
#define HELIART_DAEMONPROTOCOL_LIBRARYDESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

struct LibraryDescriptor {
    static constexpr uint64_t kRequiresAllocation = uint64_t(1) << 63;
    static constexpr uint64_t kRequiresFixedAddress = uint64_t(1) << 62;
    static constexpr size_t kKeyBufferSize = 148;

    uint64_t device;
    uint64_t inode;
    uint64_t modificationTime[2];
    uint32_t identityFlags;
    uint32_t unused0;
    uint64_t fileOffset;
    uint64_t loadAddr;
    uint64_t size;
    uint32_t version;
    uint8_t cacheable;
    uint8_t unused1[3];
    uint32_t preciseCode;
    uint32_t memoryConsistentCode;
    uint64_t flags;

    bool requiresAllocation() const { return (flags & kRequiresAllocation) != 0; }
    bool requiresFixedAddress() const { return (flags & kRequiresFixedAddress) != 0; }
    void setRequiresAllocation(bool on) { setFlag(kRequiresAllocation, on); }
    void setRequiresFixedAddress(bool on) { setFlag(kRequiresFixedAddress, on); }

    // The key text naming this descriptor's cache (new[], owned by the caller).
    char* makeKey() const;
    // The time words of a file: its modification second, and a stamp of its modification
    // nanoseconds and change time, so that a file rewritten within one second (cp keeps the
    // inode and often the size) never meets the code translated from its old bytes.
    static uint64_t modificationSeconds(const struct stat& status);
    static uint64_t changeStamp(const struct stat& status);
    // Store the process's current code modes; nothing where no mode source is installed (the
    // daemon has no modes of its own).
    void notePreciseCodeMode();
    void noteMemoryConsistencyMode();

    // A heap copy (null for null) with the cacheable byte set as given.
    static LibraryDescriptor* copyOf(const LibraryDescriptor* source, uint8_t cacheable);
    static LibraryDescriptor* copyOf(const LibraryDescriptor* source);
    static void release(LibraryDescriptor* descriptor);

private:
    void setFlag(uint64_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
};

static_assert(sizeof(LibraryDescriptor) == 88, "library descriptors are 88 bytes");
static_assert(offsetof(LibraryDescriptor, identityFlags) == 32, "identity flags at 32");
static_assert(offsetof(LibraryDescriptor, fileOffset) == 40, "file offset at 40");
static_assert(offsetof(LibraryDescriptor, version) == 64, "version at 64");
static_assert(offsetof(LibraryDescriptor, cacheable) == 68, "cacheable at 68");
static_assert(offsetof(LibraryDescriptor, preciseCode) == 72, "precise code at 72");
static_assert(offsetof(LibraryDescriptor, flags) == 80, "flags at 80");

// Where the code modes come from: the translator installs its own at start-up.
typedef uint32_t (*DescriptorModeSource)();
void setDescriptorModeSources(DescriptorModeSource preciseCode,
                              DescriptorModeSource memoryConsistentCode);

// The 104-byte form that block-cache requests carry: the descriptor through the upper half of
// its flags word, 4 zero bytes, the repository's value at 88 and a zero word at 96 (the daemon
// puts the requester's uid into its upper half).
struct LibraryDescriptorWire {
    static constexpr size_t kSize = 104;
    uint8_t bytes[kSize];

    static LibraryDescriptorWire from(const LibraryDescriptor& descriptor, uint64_t value);
    // The descriptor part (the lower half of flags reads as 0).
    LibraryDescriptor descriptor() const;
    uint64_t value() const;
    uint32_t uid() const;
    void setUid(uint32_t uid);
};

static_assert(sizeof(LibraryDescriptorWire) == 104, "the request form is 104 bytes");

#endif
