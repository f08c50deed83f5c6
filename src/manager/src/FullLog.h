#pragma once
// The process-wide log. A statement opens an entry of a level, streams text
// into it, and the entry is handed over when the statement ends:
//
//     HX_LOG(hx::LogError) << "cannot open " << name << std::endl;
//
// HX_LOG writes the caller's part of the line prefix (source path, line,
// process and thread id) before the message.

#include <sstream>
#include <string>

namespace hx {

enum LOGGING_LEVEL {
    LogException = 0,
    LogError = 1,
    LogWarning = 2,
    LogProfile = 4,
    LogInfo = 8,
    LogVerbose = 16
};

// One log entry.
class FullLog {
public:
    explicit FullLog(int level);
    virtual ~FullLog();
    FullLog(const FullLog&) = delete;
    FullLog& operator=(const FullLog&) = delete;

    // Writes the caller's part of the line prefix; returns the entry.
    FullLog& prefix(const char* file, int line);

    template <class T>
    FullLog& operator<<(const T& value) {
        mText << value;
        return *this;
    }
    FullLog& operator<<(std::ostream& (*manip)(std::ostream&)) {
        manip(mText);
        return *this;
    }
    FullLog& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
        manip(mText);
        return *this;
    }

    // The entry's text stream, for code that writes into an ostream.
    std::ostream& stream() { return mText; }
    int level() const { return mLevel; }

    // Hands the text written so far over and starts the text afresh.
    void flush();

private:
    int mLevel;
    int mSavedErrno;
    std::ostringstream mText;
};

// Writes source path, ": ", line, ": P-T: $", process id in hexadecimal,
// "-$", thread id in hexadecimal and " : " to os; the stream is left in
// decimal. Every log line's caller part comes from here.
std::ostream& WriteLogLinePrefix(std::ostream& os, const char* file, int line);

}  // namespace hx

#define HX_LOG(level) ::hx::FullLog(level).prefix(__FILE__, __LINE__)
