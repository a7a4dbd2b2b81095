// Stands in the file-system handlers' door to the host kernel: records every call made through
// it, and answers them itself where a test says so (calls the emulator here lacks, or whose
// effect on the machine a test must not have); otherwise they go on to the host.
#ifndef HELIART_TESTS_UNIT_FILECALLS_HOSTCALLRECORDER_H
#define HELIART_TESTS_UNIT_FILECALLS_HOSTCALLRECORDER_H

#include "fuse/syscalls-Slinux/FileSystemHostCall.h"

#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct RecordedHostCall {
    uint64_t number;
    uint64_t args[6];
    // Copies of what arguments pointed to when the call was made (the handler's buffers are
    // gone once it returns), as the recorder's captures asked.
    std::map<int, std::string> captured;
    // Valid only while the call is made: in an answer.
    template <typename T>
    T* pointer(int index) const
    {
        return reinterpret_cast<T*>(args[index]);
    }
    const std::string& text(int index) const { return captured.at(index); }
};

class HostCallRecorder {
public:
    typedef std::function<uint64_t(bool* isError, const RecordedHostCall& call)> Answer;

    // Every call goes on to the host.
    HostCallRecorder() { install(); }
    // `answer` (a callable like Answer) answers every call.
    template <typename Callable>
    explicit HostCallRecorder(Callable answer) : answer_(std::move(answer))
    {
        install();
    }
    ~HostCallRecorder()
    {
        fileSystemHostCall = saved_;
        current() = nullptr;
    }

    std::vector<RecordedHostCall> calls;

    // Keep a copy of the NUL-terminated text, or of `length` bytes, that argument `index`
    // points to (null pointers give an empty copy). A path pinned through a descriptor
    // (/proc/thread-self/fd/N[/name]) is kept as the host path it names at the call.
    void captureText(int index) { captures.push_back({index, 0}); }
    void captureBytes(int index, size_t length) { captures.push_back({index, length}); }

    // An answer that fails every call with one errno.
    static Answer failing(int error)
    {
        return [error](bool* isError, const RecordedHostCall&) {
            *isError = true;
            return uint64_t(error);
        };
    }

private:
    void install()
    {
        saved_ = fileSystemHostCall;
        current() = this;
        fileSystemHostCall = &record;
    }
    static HostCallRecorder*& current()
    {
        static HostCallRecorder* recorder = nullptr;
        return recorder;
    }
    static uint64_t record(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3,
                           uint64_t a4, uint64_t a5, uint64_t a6)
    {
        HostCallRecorder* self = current();
        RecordedHostCall call{number, {a1, a2, a3, a4, a5, a6}, {}};
        for (const Capture& capture : self->captures) {
            const char* at = call.pointer<const char>(capture.index);
            if (at == nullptr)
                call.captured[capture.index] = std::string();
            else if (capture.length == 0)
                call.captured[capture.index] = namedPath(std::string(at, strnlen(at, 4096)));
            else
                call.captured[capture.index] = std::string(at, capture.length);
        }
        self->calls.push_back(call);
        if (self->answer_) {
            *isError = false;
            return self->answer_(isError, call);
        }
        return self->saved_(isError, number, a1, a2, a3, a4, a5, a6);
    }

    static std::string namedPath(const std::string& text)
    {
        static const std::string pinned = "/proc/thread-self/fd/";
        if (text.compare(0, pinned.size(), pinned) != 0)
            return text;
        size_t end = text.find('/', pinned.size());
        std::string number = text.substr(pinned.size(), end - pinned.size());
        char target[4096];
        ssize_t length = readlink(("/proc/self/fd/" + number).c_str(), target, sizeof target);
        if (length <= 0)
            return text;
        std::string named(target, size_t(length));
        return end == std::string::npos ? named : named + text.substr(end);
    }

    struct Capture {
        int index;
        size_t length;
    };
    std::vector<Capture> captures;
    Answer answer_;
    FileSystemHostCall saved_;
};

#endif
