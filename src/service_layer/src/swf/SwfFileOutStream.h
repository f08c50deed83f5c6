#pragma once
// swf::SwfFileOutStream: the end of a recording's stream chain. Its output
// goes to a writer thread of its own, in whole units of kWriteUnit bytes
// while the recording runs; the remainder (less than one unit) stays in
// memory, where patches reach it without touching the disk. Patches of bytes
// already handed on are queued as positioned writes; the writer thread runs
// writes, positioned writes and the close one at a time, in the order they
// were queued.
//
// The first failing write, seek, flush or close on the writer thread is
// kept (later queued operations still run, so the file is always closed);
// WaitForPendingOperations and Close return it.

#include <cstdint>
#include <string>

#include "delegate/Signal.h"
#include "delegate/SignalObserver.h"
#include "io/File.h"
#include "smart_ptr.h"
#include "swf/SwfStream.h"
#include "threading/Events.h"
#include "threading/ThreadObj.h"

namespace swf {

class SwfFileOutStream : public SwfStreamInterface, public hx::delegate::comfort::CallBack {
public:
    // The unit in which output is handed to the writer thread.
    static constexpr std::uint32_t kWriteUnit = 131072;

    typedef hx::smart_ptr::Ptr<hx::io::File> FilePtr;
    typedef hx::smart_ptr::Ptr<hx::smart_ptr::CreatePtrType<hx::mem::MemoryAtomList>> ListPtr;

    SwfFileOutStream();
    // Waits for queued operations and ends the writer thread when the stream
    // was not closed.
    ~SwfFileOutStream() override;

    // Creates the file at path ("wb") and starts the writer thread. 0, or
    // hx_CouldNotCreateFile (kept as the stream's error) with no thread
    // started: nothing handed on afterwards reaches a disk.
    hx::ErrorID Create(const std::string& path, int level);
    // Flushes as the plain stream does, then hands the largest whole number
    // of units held to the writer thread.
    void Flush(bool force) override;
    // Closes the plain stream, hands on the rest, queues the close, waits for
    // every queued operation and ends the writer thread. The stream's error.
    hx::ErrorID Close() override;
    // Bytes handed on plus bytes held.
    std::int32_t GetOutputOffset() const override;
    // Overwrites the bytes at the absolute offset: the part before the
    // handed-on count is queued as a positioned write, the rest is applied
    // to the held output.
    void InsertContent(std::uint32_t offset, hx::mem::MemoryAtomList& bytes) override;

    // Waits until no operation is queued, at most ms milliseconds
    // (0xFFFFFFFF: no limit); returns the stream's error.
    hx::ErrorID WaitForPendingOperations(std::uint32_t ms);

    bool IsOpen() const { return mOpen; }
    std::uint32_t GetHandedOnBytes() const { return mHandedOnBytes; }

private:
    // Queues list for the end of the file, unless that would pass MaxOffset().
    void HandOn(hx::mem::MemoryAtomList& list);
    // Ends the writer thread and disconnects its slots.
    void EndWriter();

    // Writer-thread slots.
    void AsyncWrite(FilePtr file, ListPtr list);
    void AsyncInsert(FilePtr file, unsigned long offset, ListPtr list);
    void AsyncClose(FilePtr file);

    FilePtr mFile;
    bool mOpen;
    std::uint32_t mHandedOnBytes;
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mPendingOperations;
    hx::smart_ptr::Ptr<hx::threading::ThreadObj> mWriter;
    hx::delegate::signal2<FilePtr, ListPtr> mWriteSignal;
    hx::delegate::signal1<FilePtr> mCloseSignal;
    hx::delegate::signal3<FilePtr, unsigned long, ListPtr> mInsertSignal;
};

}  // namespace swf
