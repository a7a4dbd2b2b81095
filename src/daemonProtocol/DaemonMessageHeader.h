// The header that starts every datagram between translator processes and heliart-daemon, and
// the numbers that travel in it. Both ends run on the same host, so every field is in the
// host's byte order (big-endian on PowerPC).
#ifndef HELIART_DAEMONPROTOCOL_DAEMONMESSAGEHEADER_H
#define HELIART_DAEMONPROTOCOL_DAEMONMESSAGEHEADER_H

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kDaemonApiVersion = 4;
// The identity word of messages that the daemon starts itself, and of a record that has not
// heard from its own process yet.
constexpr uint64_t kUnsetClientIdWord = ~uint64_t(0);

enum DaemonServiceNumber : uint32_t {
    SERVICE_GENERIC_0 = 0,
    SERVICE_PROCESS_MONITOR = 1,
    SERVICE_BLOCK_CACHE = 2,
    SERVICE_GENERIC_3 = 3,
    SERVICE_CPU_LOAD_MONITOR = 4,
    SERVICE_PERSISTENT_HINTS = 5,
    SERVICE_SLOT_COUNT = 6,
    SERVICE_HANDSHAKE = 1000,
    SERVICE_GOODBYE = 1001,
    SERVICE_DAEMON_EXEC_DATA = 2000,
    SERVICE_VSMSG_DATA_REQ = 3000,
    SERVICE_STATUS_REPLY = 4000,
};

enum DaemonMessageCode : int32_t {
    CODE_HANDSHAKE = 1,
    CODE_WATCH_PROCESS = 11,
    CODE_DEPARTURE_NOTICE = 12,
    CODE_SBC_GET_CACHE_FD = 17,
    CODE_SBC_GET_HEADER = 25,
    CODE_SBC_UPDATE_HEADER = 27,
    CODE_SBC_GET_NEW_VERSION = 29,
    CODE_SBC_GET_NEXT_FREE_ADDRESS = 31,
    CODE_SBC_UNAVAILABLE = 34,
    CODE_SBC_IGNORE_THIS_CLIENT = 35,
    CODE_DATA_REQUEST = 37,
    CODE_DATA_REPLY = 38,
    CODE_CPU_LOAD_LIST = 45,
    CODE_CPU_LOAD_LIST_REPLY = 46,
    CODE_GET_CPU_AND_WATCH = 47,
    CODE_GET_CPU_AND_WATCH_REPLY = 48,
    CODE_CPUMON_REVIEW_MODE = 49,
    CODE_END_CPU_LOAD_WATCH = 51,
    CODE_SET_CPU_AFFINITY = 53,
    CODE_SET_CPU_AFFINITY_DONE = 54,
    CODE_GET_HINTS = 55,
    CODE_GET_HINTS_REPLY = 56,
    CODE_SET_HINTS = 57,
};

enum DaemonStatus : int32_t {
    STATUS_OK = 0,
    STATUS_UNRECOGNISED = -1,
    STATUS_UNAVAILABLE = -2,
    STATUS_WRONG_API = -3,
};

struct DaemonMessageHeader {
    uint32_t api;
    uint32_t service;
    int32_t code;
    int32_t senderPid;
    uint64_t clientIdSeconds;
    uint64_t clientIdNanoseconds;
    uint64_t requestID;
    uint32_t pieceCount;
    uint32_t pieceIndex;
    uint32_t totalSize;
    uint32_t pieceOffset;
    uint8_t args[24];
    int32_t descriptor;
    uint8_t padding[4];
};

static_assert(sizeof(DaemonMessageHeader) == 88, "the header is 88 bytes on the wire");
static_assert(offsetof(DaemonMessageHeader, api) == 0, "header layout");
static_assert(offsetof(DaemonMessageHeader, service) == 4, "header layout");
static_assert(offsetof(DaemonMessageHeader, code) == 8, "header layout");
static_assert(offsetof(DaemonMessageHeader, senderPid) == 12, "header layout");
static_assert(offsetof(DaemonMessageHeader, clientIdSeconds) == 16, "header layout");
static_assert(offsetof(DaemonMessageHeader, clientIdNanoseconds) == 24, "header layout");
static_assert(offsetof(DaemonMessageHeader, requestID) == 32, "header layout");
static_assert(offsetof(DaemonMessageHeader, pieceCount) == 40, "header layout");
static_assert(offsetof(DaemonMessageHeader, pieceIndex) == 44, "header layout");
static_assert(offsetof(DaemonMessageHeader, totalSize) == 48, "header layout");
static_assert(offsetof(DaemonMessageHeader, pieceOffset) == 52, "header layout");
static_assert(offsetof(DaemonMessageHeader, args) == 56, "header layout");
static_assert(offsetof(DaemonMessageHeader, descriptor) == 80, "header layout");

constexpr size_t kDaemonHeaderSize = sizeof(DaemonMessageHeader);
// Offsets of the argument words are given from the start of the header, as the catalogue
// names them (+56 is the first argument byte).
constexpr size_t kArgsOffset = offsetof(DaemonMessageHeader, args);

// Typed access to the argument area: `offset` counts from the header's start (56..79).
int32_t headerArgI32(const DaemonMessageHeader& header, size_t offset);
uint32_t headerArgU32(const DaemonMessageHeader& header, size_t offset);
uint64_t headerArgU64(const DaemonMessageHeader& header, size_t offset);
uint8_t headerArgU8(const DaemonMessageHeader& header, size_t offset);
void setHeaderArgI32(DaemonMessageHeader& header, size_t offset, int32_t value);
void setHeaderArgU32(DaemonMessageHeader& header, size_t offset, uint32_t value);
void setHeaderArgU64(DaemonMessageHeader& header, size_t offset, uint64_t value);
void setHeaderArgU8(DaemonMessageHeader& header, size_t offset, uint8_t value);

// A header for a message this process starts: api 4, a whole message, no arguments, no
// descriptor, the given identity and request number.
void initialiseMessageHeader(DaemonMessageHeader& header, uint32_t service, int32_t code,
                             int32_t senderPid, uint64_t idSeconds, uint64_t idNanoseconds,
                             uint64_t requestID);

// One persistent hint on the wire.
struct WireHint {
    uint32_t key;
    uint32_t value;
};
static_assert(sizeof(WireHint) == 8, "a hint is 8 bytes on the wire");

#endif
