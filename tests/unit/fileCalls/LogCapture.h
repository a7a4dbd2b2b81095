// The translator's log pointed at a temporary file for the lifetime of the object, so that a
// test reads exactly what a call reported (and nothing when it reported nothing).
#ifndef HELIART_TESTS_UNIT_FILECALLS_LOGCAPTURE_H
#define HELIART_TESTS_UNIT_FILECALLS_LOGCAPTURE_H

#include "errorManager/tamber/LogFileHandler.h"

#include <stdio.h>
#include <unistd.h>

#include <string>

class LogCapture {
public:
    LogCapture() : saved_(logFileHandler.descriptor), file_(tmpfile())
    {
        logFileHandler.descriptor = file_ != nullptr ? fileno(file_) : -1;
    }
    ~LogCapture()
    {
        logFileHandler.descriptor = saved_;
        if (file_ != nullptr)
            fclose(file_);
    }

    std::string text() const
    {
        std::string all;
        if (file_ == nullptr)
            return all;
        char buffer[512];
        off_t at = 0;
        ssize_t got = 0;
        while ((got = pread(fileno(file_), buffer, sizeof buffer, at)) > 0) {
            all.append(buffer, size_t(got));
            at += got;
        }
        return all;
    }

private:
    int saved_;
    FILE* file_;
};

#endif
