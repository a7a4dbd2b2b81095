// A host ioctl that records what it was handed and answers canned bytes: the families are
// tested without the devices, which these machines lack.
#ifndef HELIART_TESTS_UNIT_FILECALLS_IOCTLRECORDER_H
#define HELIART_TESTS_UNIT_FILECALLS_IOCTLRECORDER_H

#include <stdint.h>
#include <string.h>

#include <vector>

// What the last host ioctl was given, and what it answers.
struct Recorder {
    int calls = 0;
    int fd = -1;
    uint32_t request = 0;
    uint64_t argument = 0;
    std::vector<uint8_t> handedIn;   // the first bytes at the argument, as the host saw them
    std::vector<uint8_t> answer;     // written over the argument
    int error = 0;
    uint64_t value = 0;              // the answer when there is no error
};
inline Recorder recorder;

inline uint64_t recordingIoctl(bool* failed, int fd, uint32_t request, uint64_t argument)
{
    recorder.calls++;
    recorder.fd = fd;
    recorder.request = request;
    recorder.argument = argument;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(argument);
    const size_t size = recorder.handedIn.size();
    if (bytes != nullptr) {
        memcpy(recorder.handedIn.data(), bytes, size);
        memcpy(bytes, recorder.answer.data(), recorder.answer.size());
    }
    *failed = recorder.error != 0;
    return recorder.error != 0 ? uint64_t(recorder.error) : recorder.value;
}

template <typename T>
inline std::vector<uint8_t> bytesOf(const T& value)
{
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&value);
    return std::vector<uint8_t>(raw, raw + sizeof value);
}

#endif
