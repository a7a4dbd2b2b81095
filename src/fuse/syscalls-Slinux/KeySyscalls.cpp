// add_key, request_key and keyctl: the host kernel's key store serves the subject, through host
// copies of every subject buffer. Keyring payloads are arrays of 32-bit serials, stored
// little-endian for the subject; add_key keeps a
// destination from holding two keyrings of one description and refuses a destination that is
// no keyring.
#include "fuse/syscalls-Slinux/KeyHost.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace keyCalls {

namespace {

uint64_t plainKeyHost(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3,
                      uint64_t a4, uint64_t a5)
{
    return rawHostSyscall(isError, number, a1, a2, a3, a4, a5);
}

KeyHostFunction currentKeyHost = plainKeyHost;

}  // namespace

uint64_t keyHost(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3,
                 uint64_t a4, uint64_t a5)
{
    return currentKeyHost(isError, number, a1, a2, a3, a4, a5);
}

void setKeyHostFunction(KeyHostFunction function)
{
    currentKeyHost = function != nullptr ? function : plainKeyHost;
}

}  // namespace keyCalls

using namespace keyCalls;

namespace {

constexpr int32_t kDescribe = 6;
constexpr int32_t kUnlink = 9;
constexpr int32_t kSearch = 10;
constexpr int32_t kRead = 11;
constexpr int32_t kLastKnownCommand = 16;
// A key type name is shorter than this, its NUL included.
constexpr size_t kTypeLimit = 32;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}
uint64_t wide(uint32_t value) { return uint64_t(int64_t(int32_t(value))); }
uint64_t hostAddress(const void* p) { return reinterpret_cast<uint64_t>(p); }

uint64_t keyctl(bool* isError, int32_t command, uint64_t a2, uint64_t a3 = 0, uint64_t a4 = 0,
                uint64_t a5 = 0)
{
    return keyHost(isError, kHostKeyctl, uint64_t(int64_t(command)), a2, a3, a4, a5);
}

// The key's type name (the description's first field), or null.
char* getKeyType(int32_t key, bool* isError)
{
    const uint64_t length = keyctl(isError, kDescribe, uint64_t(int64_t(key)), 0, 0);
    if (*isError)
        return nullptr;
    char* description = static_cast<char*>(calloc(length + 1, 1));
    if (description == nullptr)
        return nullptr;
    keyctl(isError, kDescribe, uint64_t(int64_t(key)), hostAddress(description), length);
    char* type = nullptr;
    if (!*isError) {
        description[length] = 0;
        type = strndup(description, strcspn(description, ";"));
    }
    free(description);
    return type;
}

// 1 when the key's type is known and is "keyring", 0 when known and other, -1 when unknown.
int isKeyring(int32_t key)
{
    bool failed = false;
    char* type = getKeyType(key, &failed);
    if (type == nullptr)
        return -1;
    const int answer = strcmp(type, "keyring") == 0;
    free(type);
    return answer;
}

// The type argument as a bounded host copy: 0, EFAULT or EINVAL (empty, or no NUL within its
// first 32 bytes).
int readType(ThreadContext* t, uint32_t address, SubjectPathArgument* type)
{
    if (!theFuse->validateSubjectAddress(t, address, true, false))
        return EFAULT;
    const int error = type->read(t, address);
    if (error == ENAMETOOLONG)
        return EINVAL;
    if (error != 0)
        return error;
    const size_t length = strlen(type->text());
    return length == 0 || length >= kTypeLimit ? EINVAL : 0;
}

// The commands besides SEARCH and READ that take subject memory: the host gets copies, never
// subject addresses (which are host addresses in window 0 only).
enum class KeyBufferForm : uint8_t {
    kText,    // a NUL-terminated string, or null
    kIn,      // `length` bytes the host reads
    kOut,     // `length` bytes the host writes, the call's result the length of its text
};

struct KeyCommandBuffer {
    int32_t command;
    uint8_t pointer;  // argument positions (1 to 5)
    uint8_t length;
    KeyBufferForm form;
};

constexpr KeyCommandBuffer kCommandBuffers[] = {
    {1, 2, 0, KeyBufferForm::kText},  // JOIN_SESSION_KEYRING name
    {2, 3, 4, KeyBufferForm::kIn},    // UPDATE payload
    {6, 3, 4, KeyBufferForm::kOut},   // DESCRIBE buffer
    {12, 3, 4, KeyBufferForm::kIn},   // INSTANTIATE payload
};

const KeyCommandBuffer* bufferOf(int32_t command)
{
    for (const KeyCommandBuffer& row : kCommandBuffers) {
        if (row.command == command)
            return &row;
    }
    return nullptr;
}

// One command's subject buffer as a host copy; released however the call ends.
class StagedKeyBuffer {
public:
    StagedKeyBuffer() = default;
    StagedKeyBuffer(const StagedKeyBuffer&) = delete;
    StagedKeyBuffer& operator=(const StagedKeyBuffer&) = delete;
    ~StagedKeyBuffer() { free(bytes_); }

    // 0, EFAULT or ENOMEM; *host becomes the host pointer (0 for a null subject pointer).
    int stage(ThreadContext* t, const KeyCommandBuffer& row, uint32_t address, uint32_t length,
              uint64_t* host)
    {
        *host = 0;
        if (address == 0)
            return 0;
        if (row.form == KeyBufferForm::kText) {
            if (int error = text_.read(t, address))
                return error;
            *host = hostAddress(text_.text());
            return 0;
        }
        // An out buffer starts as the subject's bytes: whatever the host leaves unwritten goes
        // back unchanged.
        if (!theFuse->validateSubjectRange(t, address, length, true,
                                           row.form == KeyBufferForm::kOut))
            return EFAULT;
        bytes_ = static_cast<uint8_t*>(malloc(length ? length : 1));
        if (bytes_ == nullptr)
            return ENOMEM;
        copySubjectToTarget(address, bytes_, length);
        address_ = address;
        length_ = length;
        out_ = row.form == KeyBufferForm::kOut;
        *host = hostAddress(bytes_);
        return 0;
    }

    // The host's text, as far as the buffer holds it, back into subject memory.
    void finish(bool failed, uint64_t result)
    {
        if (!out_ || failed || bytes_ == nullptr)
            return;
        copyTargetToSubject(bytes_, address_, result < length_ ? uint32_t(result) : length_);
    }

private:
    SubjectPathArgument text_;
    uint8_t* bytes_ = nullptr;
    uint32_t address_ = 0;
    uint32_t length_ = 0;
    bool out_ = false;
};

SyscallReturn readKey(ThreadContext* t, bool* isError, int32_t key, uint32_t buffer,
                      uint32_t length, uint64_t fifth)
{
    uint8_t* host = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (host == nullptr)
        return failSyscall(isError, ENOMEM);
    const SyscallReturn result = SyscallReturn(
        keyctl(isError, kRead, uint64_t(int64_t(key)), hostAddress(host), length, fifth));
    if (*isError || length == 0) {
        free(host);
        return result;
    }
    if (!theFuse->validateSubjectRange(t, buffer, length, true, true)) {
        free(host);
        return failSyscall(isError, EFAULT);
    }
    // Only what the host wrote: the rest of the buffer is the translator's heap.
    const uint32_t written = uint32_t(result) < length ? uint32_t(result) : length;
    if (isKeyring(key) == 1 && length >= 4) {
        for (uint32_t i = 0; i < written / 4; ++i) {
            uint32_t serial;
            memcpy(&serial, host + 4 * i, 4);
            storeSubjectU32(buffer + 4 * i, serial);
        }
    } else {
        copyTargetToSubject(host, buffer, written);
    }
    free(host);
    return result;
}

}  // namespace

SyscallReturn SyscallHandler::Linux_request_key(ThreadContext* t, bool* isError)
{
    // Type, description and callout text as host copies; the callout may be null.
    SubjectPathArgument texts[3];
    uint64_t host[3] = {0, 0, 0};
    for (unsigned i = 0; i < 3; ++i) {
        const uint32_t address = argument(t, i + 1);
        if (address == 0 && i == 2)
            continue;
        if (address == 0)
            return failSyscall(isError, EFAULT);
        if (int error = texts[i].read(t, address))
            return failSyscall(isError, error);
        host[i] = hostAddress(texts[i].text());
    }
    return SyscallReturn(
        keyHost(isError, kHostRequestKey, host[0], host[1], host[2], wide(argument(t, 4)), 0));
}

SyscallReturn SyscallHandler::Linux_add_key(ThreadContext* t, bool* isError)
{
    const uint32_t typeAddress = argument(t, 1);
    const uint32_t description = argument(t, 2);
    const uint32_t payload = argument(t, 3);
    const uint32_t payloadLength = argument(t, 4);
    const uint64_t destination = wide(argument(t, 5));
    SubjectPathArgument type;
    if (int error = readType(t, typeAddress, &type))
        return failSyscall(isError, error);
    SubjectPathArgument name;
    if (description != 0) {
        if (int error = name.read(t, description))
            return failSyscall(isError, error);
    }
    const uint64_t hostName = description != 0 ? hostAddress(name.text()) : 0;
    // The payload is copied: its pages need not lie where the host would look for them.
    if (payload != 0 && !theFuse->validateSubjectRange(t, payload, payloadLength, true, false))
        return failSyscall(isError, EFAULT);
    uint8_t* bytes = nullptr;
    if (payload != 0) {
        bytes = static_cast<uint8_t*>(malloc(payloadLength ? payloadLength : 1));
        if (bytes == nullptr)
            return failSyscall(isError, ENOMEM);
        copySubjectToTarget(payload, bytes, payloadLength);
    }
    bool failed = false;
    const int64_t found =
        int64_t(keyctl(&failed, kSearch, destination, hostAddress(type.text()), hostName, 0));
    if (!failed && found > 0) {
        if (isKeyring(int32_t(found)) == 1)
            keyctl(&failed, kUnlink, uint64_t(found), destination);
    } else if (isKeyring(int32_t(destination)) == 0) {
        free(bytes);
        return failSyscall(isError, ENOTDIR);
    }
    const SyscallReturn result =
        SyscallReturn(keyHost(isError, kHostAddKey, hostAddress(type.text()), hostName,
                              hostAddress(bytes), payloadLength, destination));
    free(bytes);
    return result;
}

SyscallReturn SyscallHandler::Linux_keyctl(ThreadContext* t, bool* isError)
{
    const int32_t command = int32_t(argument(t, 1));
    const uint32_t a2 = argument(t, 2);
    const uint32_t a3 = argument(t, 3);
    const uint32_t a4 = argument(t, 4);
    const uint32_t a5 = argument(t, 5);
    // The kernel's answer to a command it does not know.
    if (command < 0 || command > kLastKnownCommand)
        return failSyscall(isError, EOPNOTSUPP);
    if (command == kRead)
        return readKey(t, isError, int32_t(a2), a3, a4, a5);
    if (command == kSearch) {
        SubjectPathArgument type;
        if (!theFuse->validateSubjectAddress(t, a3, true, false))
            return failSyscall(isError, EFAULT);
        if (int error = type.read(t, a3))
            return failSyscall(isError, error == ENAMETOOLONG ? EINVAL : error);
        if (type.text()[0] == 0)
            return failSyscall(isError, EINVAL);
        SubjectPathArgument name;
        if (int error = name.read(t, a4))
            return failSyscall(isError, error);
        return SyscallReturn(keyctl(isError, command, wide(a2), hostAddress(type.text()),
                                    hostAddress(name.text()), wide(a5)));
    }
    uint64_t wideArguments[6] = {0, 0, a2, a3, a4, a5};
    StagedKeyBuffer staged;
    if (const KeyCommandBuffer* row = bufferOf(command)) {
        const uint32_t address = argument(t, row->pointer);
        const uint32_t length = row->length != 0 ? argument(t, row->length) : 0;
        if (int error = staged.stage(t, *row, address, length, &wideArguments[row->pointer]))
            return failSyscall(isError, error);
    }
    const uint64_t result = keyctl(isError, command, wideArguments[2], wideArguments[3],
                                   wideArguments[4], wideArguments[5]);
    staged.finish(*isError, result);
    return SyscallReturn(result);
}
