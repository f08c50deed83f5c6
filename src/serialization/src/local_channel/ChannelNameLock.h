#pragma once
// sl::ChannelNameLock: the claim of one process on a same-machine channel
// name. The claim is an exclusive flock on a file named after the name in
// the user's runtime folder; the kernel drops it when the holding process
// ends in any way, so a name held by a killed process is free again. The
// files stay (removing one would race with a process opening it).

#include <string>

namespace sl {

class ChannelNameLock {
public:
    ChannelNameLock() {}
    ~ChannelNameLock();
    ChannelNameLock(const ChannelNameLock&) = delete;
    ChannelNameLock& operator=(const ChannelNameLock&) = delete;

    // Takes the name's lock without waiting; false when a live holder (in
    // this or another process) has it or the file cannot be opened.
    bool TryLock(const std::string& name);
    void Unlock();
    bool Locked() const { return mFd >= 0; }

    // The file of a name: bytes other than letters, digits, ".", "_", "-"
    // and "%" are written as "#" and two hexadecimal digits.
    static std::string FileName(const std::string& name);
    // The folder the files go to: the one set, else the runtime folder.
    static std::string Folder();
    // Sets the folder (empty: the runtime folder again).
    static void SetFolder(const std::string& folder);

private:
    int mFd = -1;
};

}  // namespace sl
