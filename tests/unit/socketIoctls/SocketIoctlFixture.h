// The socket ioctl families against the recording host ioctl: host records are built here in
// the host's own byte order, subject records little-endian through the fixture's stores.
#ifndef HELIART_TESTS_UNIT_SOCKETIOCTLS_SOCKETIOCTLFIXTURE_H
#define HELIART_TESTS_UNIT_SOCKETIOCTLS_SOCKETIOCTLFIXTURE_H

#include "../fileCalls/IoctlFamilyFixture.h"

#include <string.h>

#include <string>
#include <vector>

// A host record of `size` bytes with native (big-endian) fields.
struct HostRecord {
    explicit HostRecord(size_t size) : bytes(size, 0) {}
    HostRecord& u16(size_t at, uint16_t v) { return raw(at, &v, 2); }
    HostRecord& u32(size_t at, uint32_t v) { return raw(at, &v, 4); }
    HostRecord& u64(size_t at, uint64_t v) { return raw(at, &v, 8); }
    HostRecord& text(size_t at, const std::string& s) { return raw(at, s.data(), s.size()); }
    HostRecord& raw(size_t at, const void* p, size_t n)
    {
        memcpy(bytes.data() + at, p, n);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

inline uint16_t hostU16At(const std::vector<uint8_t>& b, size_t at)
{
    uint16_t v;
    memcpy(&v, b.data() + at, 2);
    return v;
}
inline uint32_t hostU32At(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
inline uint64_t hostU64At(const std::vector<uint8_t>& b, size_t at)
{
    uint64_t v;
    memcpy(&v, b.data() + at, 8);
    return v;
}

typedef SyscallReturn (*SocketFamily)(ThreadContext*, bool*, int, int, SubjectAddress);

class SocketIoctlFixture : public IoctlFamilyFixture {
protected:
    using IoctlFamilyFixture::family;
    Answer family(SocketFamily f, uint32_t request, uint32_t argument, int fd = 5)
    {
        bool isError = false;
        const SyscallReturn value = f(&main.thread, &isError, fd, int(request), argument);
        return Answer{value, isError};
    }
    // A subject ifreq at kBuffer named `name`, the rest of it 0xEE.
    void subjectIfreq(const std::string& name)
    {
        fillSubject(kBuffer, 32, 0xEE);
        fillSubject(kBuffer, 16, 0);
        putString(kBuffer, name);
    }
    // Bytes as given, zeros included.
    void putBytes(SubjectAddress at, const std::string& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            pages.at(at + uint32_t(i))[0] = uint8_t(bytes[i]);
    }
    // The recorder keeps `keep` bytes handed in and answers `answer` over them.
    void hostAnswers(size_t keep, const HostRecord& answer)
    {
        recorder.handedIn.assign(keep, 0);
        recorder.answer = answer.bytes;
    }
};

#endif
