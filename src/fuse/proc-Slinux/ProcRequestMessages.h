// The /proc requests that one translator process sends another about the subject process it
// runs: a fixed 328-byte record, then the request's fields packed one after another.
#ifndef HELIART_FUSE_PROC_SLINUX_PROCREQUESTMESSAGES_H
#define HELIART_FUSE_PROC_SLINUX_PROCREQUESTMESSAGES_H

#include <stddef.h>
#include <stdint.h>

enum ProcRequestKind : uint32_t {
    PROC_REQ_STAT64 = 0,
    PROC_REQ_LSTAT64 = 1,
    PROC_REQ_READ = 2,
    PROC_REQ_WRITE = 3,
    PROC_REQ_READLINK = 4,
    PROC_REQ_GETDENTS = 5,
    PROC_REQ_GETDENTS64 = 6,
    PROC_REQ_ACCESS = 7,
    PROC_REQ_UTIME = 8,
    PROC_REQ_UTIMES = 9,
    PROC_REQ_CHDIR = 10,
    PROC_REQ_STATFS64 = 11,
    PROC_REQ_LINK_OLD = 12,
    PROC_REQ_LINK_NEW = 13,
    PROC_REQ_UNLINK = 14,
    PROC_REQ_RENAME_OLD = 15,
    PROC_REQ_RENAME_NEW = 16,
    PROC_REQ_MKDIR = 17,
    PROC_REQ_RMDIR = 18,
    PROC_REQ_MKNOD = 19,
    PROC_REQ_SYMLINK = 20,
    PROC_REQ_NOOP = 21,
    PROC_REQ_TRANSLATE_PATH = 22,
    PROC_REQ_ROOT_PATH = 23,
    PROC_REQ_EXE_PATH = 24,
    PROC_REQ_KIND_COUNT = 25,
};

// The reply kind that answers a request naming the server's listener thread.
constexpr uint32_t kProcReplyToListener = 47;
// The reply kind of a request kind (0-24).
uint32_t procReplyKind(uint32_t requestKind);

// Both ends are translator processes of one machine: numbers in the host's byte order.
struct ProcRequestRecord {
    uint32_t kind;
    int32_t result;
    uint8_t errorFlag;
    uint8_t padding[3];
    int32_t pid;
    uint8_t reserved[312];
};
static_assert(sizeof(ProcRequestRecord) == 328, "the record is 328 bytes");
static_assert(offsetof(ProcRequestRecord, result) == 4, "result at 4");
static_assert(offsetof(ProcRequestRecord, errorFlag) == 8, "error flag at 8");
static_assert(offsetof(ProcRequestRecord, pid) == 12, "pid at 12");

// Two signed 64-bit values: utime's access and modification seconds, or one timeval.
struct ProcTimes {
    int64_t first;
    int64_t second;
};

// The field block of a request. Writing: the fields are set, then getBuffer packs them once.
// Reading: readFromPacket takes the fields from a received block; every take stays inside the
// block, and a block that ends early or a string without its zero byte leaves `complete` false.
class ProcRequest {
public:
    ProcRequest() : buffer(nullptr), size(0), cursor(nullptr), path(nullptr), end(nullptr),
                    complete(true) {}
    virtual ~ProcRequest();
    // Sets the cursor to a received block of `length` bytes; derived classes take their fields.
    virtual void readFromPacket(const uint8_t* block, size_t length);
    virtual void getSize();
    virtual void writeToPacket();

    uint8_t* getBuffer();
    int32_t getBufferSize() const { return size; }
    void addSize(size_t length) { size += int32_t(length); }
    bool isComplete() const { return complete; }

protected:
    void putString(const char* text);
    void putBytes(const void* bytes, size_t length);
    void putU8(uint8_t value);
    void putI32(int32_t value);
    void putU32(uint32_t value);
    void putU64(uint64_t value);
    void putTimes(const ProcTimes& times);
    const char* takeString();
    const uint8_t* takeBytes(uint64_t length);
    uint8_t takeU8();
    int32_t takeI32();
    uint32_t takeU32();
    uint64_t takeU64();
    ProcTimes takeTimes();

public:
    uint8_t* buffer;
    int32_t size;
    uint8_t* cursor;
    const char* path;

private:
    bool fits(size_t length);
    const uint8_t* end;
    bool complete;
};

// Kinds 0, 1, 11, 22 and 23: the path alone.
class ProcPathQueryRequest : public ProcRequest {
public:
    explicit ProcPathQueryRequest(const char* text = nullptr) { path = text; }
    void readFromPacket(const uint8_t* block, size_t length) override;
    void getSize() override;
    void writeToPacket() override;
};

// Kind 2.
class ProcReadRequest : public ProcRequest {
public:
    ProcReadRequest(const char* text = nullptr, uint64_t count = 0, uint64_t offset = 0)
        : count(count), offset(offset) { path = text; }
    void readFromPacket(const uint8_t* block, size_t length) override;
    void getSize() override;
    void writeToPacket() override;
    uint64_t count;
    uint64_t offset;
};

// Kind 3: the data follows the two numbers, `count` bytes of it.
class ProcWriteRequest : public ProcRequest {
public:
    ProcWriteRequest(const char* text = nullptr, uint64_t count = 0, uint64_t offset = 0,
                     const void* data = nullptr)
        : count(count), offset(offset), data(static_cast<const uint8_t*>(data)) { path = text; }
    void readFromPacket(const uint8_t* block, size_t length) override;
    void getSize() override;
    void writeToPacket() override;
    uint64_t count;
    uint64_t offset;
    const uint8_t* data;
};

// Kinds 4 and 10: the out buffer's size as a u64.
class ProcSized64Request : public ProcRequest {
public:
    ProcSized64Request(const char* text, uint64_t outSize) : outSize(outSize) { path = text; }
    void readFromPacket(const uint8_t* block, size_t length) override;
    void getSize() override;
    void writeToPacket() override;
    uint64_t outSize;
};
class ProcReadlinkRequest : public ProcSized64Request {
public:
    ProcReadlinkRequest(const char* text = nullptr, uint64_t outSize = 0)
        : ProcSized64Request(text, outSize) {}
};
class ProcChdirRequest : public ProcSized64Request {
public:
    ProcChdirRequest(const char* text = nullptr, uint64_t outSize = 0)
        : ProcSized64Request(text, outSize) {}
};

// Kinds 5 and 6: the block size as a u32.
class ProcGetdentsRequest : public ProcRequest {
public:
    ProcGetdentsRequest(const char* text = nullptr, uint32_t blockSize = 0)
        : blockSize(blockSize) { path = text; }
    void readFromPacket(const uint8_t* block, size_t length) override;
    void getSize() override;
    void writeToPacket() override;
    uint32_t blockSize;
};
class ProcGetdents64Request : public ProcGetdentsRequest {
public:
    ProcGetdents64Request(const char* text = nullptr, uint32_t blockSize = 0)
        : ProcGetdentsRequest(text, blockSize) {}
};

// Kind 7.
class ProcAccessRequest : public ProcRequest {
public:
    ProcAccessRequest(const char* text = nullptr, int32_t mode = 0, int32_t flags = 0)
        : mode(mode), flags(flags) { path = text; }
    void readFromPacket(const uint8_t* block, size_t length) override;
    void getSize() override;
    void writeToPacket() override;
    int32_t mode;
    int32_t flags;
};

// Kinds 8 (one times) and 9 (two); the times travel even when noTimes is set.
class ProcTimesRequest : public ProcRequest {
public:
    ProcTimesRequest(int timesCount, const char* text)
        : noTimes(1), timesCount(timesCount), times() { path = text; }
    void readFromPacket(const uint8_t* block, size_t length) override;
    void getSize() override;
    void writeToPacket() override;
    uint8_t noTimes;
    int timesCount;
    ProcTimes times[2];
};
class ProcUtimeRequest : public ProcTimesRequest {
public:
    explicit ProcUtimeRequest(const char* text = nullptr) : ProcTimesRequest(1, text) {}
};
class ProcUtimesRequest : public ProcTimesRequest {
public:
    explicit ProcUtimesRequest(const char* text = nullptr) : ProcTimesRequest(2, text) {}
};

// Kinds 12-20: the out buffer's size as an i32.
class ProcTwoPathRequest : public ProcRequest {
public:
    ProcTwoPathRequest(const char* text = nullptr, int32_t outSize = 0) : outSize(outSize)
    {
        path = text;
    }
    void readFromPacket(const uint8_t* block, size_t length) override;
    void getSize() override;
    void writeToPacket() override;
    int32_t outSize;
};
#define HELIART_PROC_SIZED_REQUEST(Name)                                                         \
    class Name : public ProcTwoPathRequest {                                                     \
    public:                                                                                      \
        Name(const char* text = nullptr, int32_t outSize = 0) : ProcTwoPathRequest(text, outSize) \
        {                                                                                        \
        }                                                                                        \
    };
HELIART_PROC_SIZED_REQUEST(ProcUnlinkRequest)
HELIART_PROC_SIZED_REQUEST(ProcMkdirRequest)
HELIART_PROC_SIZED_REQUEST(ProcRmdirRequest)
HELIART_PROC_SIZED_REQUEST(ProcMknodRequest)
HELIART_PROC_SIZED_REQUEST(ProcRenameRequest)
HELIART_PROC_SIZED_REQUEST(ProcSymlinkRequest)
#undef HELIART_PROC_SIZED_REQUEST

#endif
