/*
 * Writes the finished output of a stream chain to disk through a writer thread. Callers' bytes
 * collect in mOutputList; Flush and Close pass them to HandOn, which emits a signal whose slot
 * runs on that thread. mHandedOnBytes marks the border between bytes that belong to the writer and
 * bytes still held, and InsertContent splits patches along it. mPendingOperations goes with each
 * queued operation, so a caller can wait for the queue to drain.
 */
#include "swf/SwfFileOutStream.h"

#include <algorithm>
#include <cstdio>

#include "FullLog.h"

namespace swf {

using hx::ErrorID;
using hx::mem::MemoryAtomList;
using hx::threading::CountableEvent;

SwfFileOutStream::SwfFileOutStream() : mOpen(false), mHandedOnBytes(0), mPendingOperations(new CountableEvent) {}

SwfFileOutStream::~SwfFileOutStream() {
    disconnect_all();
    // mWriter is set only between a successful Create and the end of Close, so a closed stream has
    // nothing to wait for here.
    if (mWriter) {
        WaitForPendingOperations(hx::threading::INFINITE_WAIT);
        EndWriter();
    }
}

ErrorID SwfFileOutStream::Create(const std::string& path, int level) {
    SwfStreamInterface::Create(level);
    mHandedOnBytes = 0;
    mFile = new hx::io::File;
    if (!mFile->Open(path, "wb")) {
        mFile = FilePtr();
        RecordError(hx::hx_CouldNotCreateFile);
        return hx::hx_CouldNotCreateFile;
    }
    mWriter = new hx::threading::ThreadObj;
    mWriter->Start();
    // Connecting the slots with the writer's thread description makes an emitted signal queue the
    // call there instead of running it in the caller. The thread therefore has to exist first.
    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread = mWriter->GetDescription();
    mWriteSignal.connect(this, &SwfFileOutStream::AsyncWrite, thread);
    mInsertSignal.connect(this, &SwfFileOutStream::AsyncInsert, thread);
    mCloseSignal.connect(this, &SwfFileOutStream::AsyncClose, thread);
    mOpen = true;
    return hx::NoError;
}

void SwfFileOutStream::HandOn(MemoryAtomList& list) {
    const std::uint32_t n = list.size();
    if (n == 0 || !mOpen || IsStopped()) {
        list.clear();
        return;
    }
    // The sum is formed in 64 bits because two 32-bit counts could wrap and pass the check. After
    // Stop, later lists are dropped, so the file ends with the last list that fitted.
    if (static_cast<std::uint64_t>(mHandedOnBytes) + n > MaxOffset()) {
        HX_LOG(hx::LogError) << "swf file passes " << MaxOffset() << " bytes, nothing more is written" << std::endl;
        RecordError(hx::hx_CouldNotWriteFile);
        Stop();
        list.clear();
        return;
    }
    ListPtr handed(new hx::smart_ptr::CreatePtrType<MemoryAtomList>);
    handed->push_back(list);
    // The count rises when the write is queued, not when it is done, so offsets stay right while
    // the writer lags behind.
    mHandedOnBytes += n;
    mWriteSignal(mPendingOperations, mFile, handed);
}

void SwfFileOutStream::Flush(bool force) {
    SwfStreamInterface::Flush(force);
    // With 300000 bytes held, two units (262144 bytes) go to the writer and 37856 stay.
    const std::uint32_t units = mOutputList.size() / kWriteUnit;
    if (units == 0) return;
    MemoryAtomList part;
    mOutputList.pop_front(part, units * kWriteUnit);
    HandOn(part);
}

std::int32_t SwfFileOutStream::GetOutputOffset() const {
    return static_cast<std::int32_t>(mHandedOnBytes + mOutputList.size());
}

void SwfFileOutStream::InsertContent(std::uint32_t offset, MemoryAtomList& bytes) {
    const std::uint32_t n = bytes.size();
    const std::uint32_t h = mHandedOnBytes;
    // Example: with 131072 bytes handed on, a 4-byte patch at 131070 is split. Its last 2 bytes go
    // to position 0 of the held output, its first 2 become a positioned write at 131070.
    if (static_cast<std::uint64_t>(offset) + n > h) {
        // The base class Flush brings pending input into the held output without handing units on,
        // which would make h out of date.
        SwfStreamInterface::Flush(true);
        const std::uint32_t tailLength = std::min<std::uint32_t>(n, offset + n - h);
        MemoryAtomList tail;
        bytes.pop_back(tail, tailLength);
        SwfStreamInterface::InsertContent(std::max(offset, h) - h, tail);
    }
    if (bytes.empty()) return;
    if (!mOpen || IsStopped()) {
        bytes.clear();
        return;
    }
    ListPtr head(new hx::smart_ptr::CreatePtrType<MemoryAtomList>);
    head->push_back(bytes);
    mInsertSignal(mPendingOperations, mFile, static_cast<unsigned long>(offset), head);
}

ErrorID SwfFileOutStream::Close() {
    if (IsClosed()) return GetError();
    // The base Close can still produce output, so the remainder is handed on after it, whatever
    // its size, and the file close is queued last.
    SwfStreamInterface::Close();
    HandOn(mOutputList);
    if (mOpen) mCloseSignal(mPendingOperations, mFile);
    mOpen = false;
    WaitForPendingOperations(hx::threading::INFINITE_WAIT);
    EndWriter();
    return GetError();
}

ErrorID SwfFileOutStream::WaitForPendingOperations(std::uint32_t ms) {
    // The count is checked again after each wake-up, as other operations may still be queued.
    // After a timeout the returned error covers only the operations that have already run.
    while (mPendingOperations->GetTicks() > 0) {
        if (hx::threading::WaitForObjectEx(mPendingOperations, ms) == hx::threading::EVENT_TIMEOUT) break;
    }
    return GetError();
}

void SwfFileOutStream::EndWriter() {
    if (!mWriter) return;
    mWriter->FinishThread(5000);
    mWriteSignal.disconnect_all();
    mInsertSignal.disconnect_all();
    mCloseSignal.disconnect_all();
    mWriter = hx::smart_ptr::Ptr<hx::threading::ThreadObj>();
}

void SwfFileOutStream::AsyncWrite(FilePtr file, ListPtr list) {
    // Flushed at once: a unit is on the disk when its operation ends, and a
    // full disk shows at the write that meets it.
    if (file->Write(*list) != list->size() || !file->Flush()) RecordError(hx::hx_CouldNotWriteFile);
}

void SwfFileOutStream::AsyncInsert(FilePtr file, unsigned long offset, ListPtr list) {
    bool ok = file->Seek(static_cast<long>(offset)) == 0;
    ok = ok && file->Write(*list) == list->size();
    std::FILE* stream = file->GetStream();
    // AsyncWrite writes at the current position, so it must be back at the end; otherwise the next
    // unit would overwrite the bytes behind the patch.
    ok = ok && stream && std::fseek(stream, 0, SEEK_END) == 0;
    ok = ok && file->Flush();
    if (!ok) {
        HX_LOG(hx::LogError) << "swf file: positioned write of " << list->size() << " bytes at " << offset << " failed"
                             << std::endl;
        RecordError(hx::hx_CouldNotWriteFile);
    }
}

void SwfFileOutStream::AsyncClose(FilePtr file) {
    if (!file->Close()) RecordError(hx::hx_CouldNotWriteFile);
}

}  // namespace swf
