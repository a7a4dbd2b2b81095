// Argument access of the daemon message header: the arguments are packed without alignment,
// so they are copied byte-wise.
#include "daemonProtocol/DaemonMessageHeader.h"

#include <string.h>

namespace {

// The offset counts from the header's first byte, not from args, and nothing checks it: callers
// must keep offset + sizeof(T) within 56..80, or the read runs into the neighbouring fields. A
// uint64_t at 60, for example, takes bytes 60 to 67.
template <typename T>
T readArg(const DaemonMessageHeader& header, size_t offset)
{
    T value;
    memcpy(&value, reinterpret_cast<const uint8_t*>(&header) + offset, sizeof(T));
    return value;
}

// T is deduced from the value, so the parameter type of each setter below fixes how many bytes are
// overwritten.
template <typename T>
void writeArg(DaemonMessageHeader& header, size_t offset, T value)
{
    memcpy(reinterpret_cast<uint8_t*>(&header) + offset, &value, sizeof(T));
}

} // namespace

int32_t headerArgI32(const DaemonMessageHeader& h, size_t o) { return readArg<int32_t>(h, o); }
uint32_t headerArgU32(const DaemonMessageHeader& h, size_t o) { return readArg<uint32_t>(h, o); }
uint64_t headerArgU64(const DaemonMessageHeader& h, size_t o) { return readArg<uint64_t>(h, o); }
uint8_t headerArgU8(const DaemonMessageHeader& h, size_t o) { return readArg<uint8_t>(h, o); }
void setHeaderArgI32(DaemonMessageHeader& h, size_t o, int32_t v) { writeArg(h, o, v); }
void setHeaderArgU32(DaemonMessageHeader& h, size_t o, uint32_t v) { writeArg(h, o, v); }
void setHeaderArgU64(DaemonMessageHeader& h, size_t o, uint64_t v) { writeArg(h, o, v); }
void setHeaderArgU8(DaemonMessageHeader& h, size_t o, uint8_t v) { writeArg(h, o, v); }

void initialiseMessageHeader(DaemonMessageHeader& header, uint32_t service, int32_t code,
                             int32_t senderPid, uint64_t idSeconds, uint64_t idNanoseconds,
                             uint64_t requestID)
{
    // Clears args, padding, totalSize and pieceOffset, which are not set below, so no leftover
    // memory travels in the datagram.
    memset(&header, 0, sizeof(header));
    header.api = kDaemonApiVersion;
    header.service = service;
    header.code = code;
    header.senderPid = senderPid;
    header.clientIdSeconds = idSeconds;
    header.clientIdNanoseconds = idNanoseconds;
    header.requestID = requestID;
    // Piece 1 of 1: MessageReassembler::accept takes any count below 2 as a whole message.
    header.pieceCount = 1;
    header.pieceIndex = 1;
    // Zero is a valid descriptor number, so the cleared field cannot stand for "none".
    header.descriptor = -1;
}
