/*
 * Implements a cross-process memory block with a lock, using a System V segment and a single
 * semaphore under the same key. Init must succeed first: it opens or creates the semaphore, then
 * the segment, checks the ownership of each, attaches the memory and only then marks the object
 * ready. Both TryAcquire forms go through acquire, which lowers the semaphore from 1 to 0, and
 * Release raises it again. mLock guards the object's own state between threads, while the
 * semaphore excludes other processes.
 */
#include "io/linux/SharedMemory_SVR4.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "FullLog.h"
#include "SystemError.h"

namespace hx {
namespace io {

namespace {

// semctl takes its fourth argument as this union, which the calling program has to define itself
// on Linux.
union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// Objects found under a fixed key are only trusted when this user made
// them and nobody else may use them.
bool privateToUs(const struct ipc_perm& perm) {
    // Mode 0600 passes, since 0600 & 077 is 0; mode 0640 leaves 040 and is refused.
    return perm.uid == geteuid() && (perm.mode & 077) == 0;
}

// Opens the System V object of key with get(flags), creating it exclusively
// when absent; sets created accordingly. Returns the id or -1 after logging.
template <class Get>
int openOrCreate(key_t key, Get get, int perm, bool& created, const char* getFailed, const char* createFailed) {
    created = false;
    if (key == IPC_PRIVATE) {
        // A private key always gives a fresh object, which must be set up.
        const int id = get(perm | IPC_CREAT);
        if (id < 0) HX_LOG(LogError) << createFailed << SystemErrorText(errno) << std::endl;
        created = id >= 0;
        return id;
    }
    // The second round serves a lost race: get finds nothing (ENOENT), the exclusive create meets
    // another process's object (EEXIST), and the next get opens that one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int id = get(perm);
        if (id >= 0) return id;
        if (errno != ENOENT) {
            HX_LOG(LogError) << getFailed << SystemErrorText(errno) << std::endl;
            return -1;
        }
        // IPC_EXCL makes exactly one process the creator, so created is true in just one of them
        // and the first-time setup is not repeated over live data.
        id = get(perm | IPC_CREAT | IPC_EXCL);
        if (id >= 0) {
            created = true;
            return id;
        }
        // Another process created it in between: open that one.
        if (errno != EEXIST) {
            HX_LOG(LogError) << createFailed << SystemErrorText(errno) << std::endl;
            return -1;
        }
    }
    HX_LOG(LogError) << getFailed << SystemErrorText(errno) << std::endl;
    return -1;
}

}  // namespace

SharedMemory_SVR4::SharedMemory_SVR4()
    : mInitialised(false),
      mFlags(0),
      mShmId(-1),
      mSemId(-1),
      mAddress(nullptr),
      mSize(0),
      mKey(0),
      mAcquired(false),
      mOwnerThread(threading::NoThreadId()) {}

SharedMemory_SVR4::~SharedMemory_SVR4() {
    // A lock held through this object must not outlive it.
    Release();
    DeInit();
}

bool SharedMemory_SVR4::Init(int key, unsigned size, int flags) {
    threading::Lock guard(mLock);
    if (mInitialised) return false;
    mAcquired = false;
    // Moves the three flag bits into the owner's place of the mode: 6 * 64 = 384, which is 0600.
    // Group and other bits stay 0, as privateToUs demands.
    const int perm = (flags & 7) * 64;
    const key_t ipcKey = static_cast<key_t>(key);

    bool semNew = false;
    mSemId = openOrCreate(ipcKey, [&](int f) { return semget(ipcKey, 1, f); }, perm, semNew, "Getting semaphore failed ",
                          "Creating semaphore failed ");
    if (mSemId < 0) return false;
    struct semid_ds semInfo;
    union semun arg;
    arg.buf = &semInfo;
    if (semctl(mSemId, 0, IPC_STAT, arg) != 0 || !privateToUs(semInfo.sem_perm)) {
        HX_LOG(LogError) << "Semaphore " << GetName() << " belongs to another user or is open to others" << std::endl;
        return false;
    }
    // Takes mLock again while Init holds it, so mLock has to be re-entrant.
    GetSemValue();

    bool shmNew = false;
    // An existing segment smaller than size makes shmget fail with EINVAL, which ends Init here.
    mShmId = openOrCreate(ipcKey, [&](int f) { return shmget(ipcKey, size, f); }, perm, shmNew, "Getting shm failed ",
                          "Creating shm failed ");
    if (mShmId < 0) return false;
    struct shmid_ds shmInfo;
    if (shmctl(mShmId, IPC_STAT, &shmInfo) != 0 || !privateToUs(shmInfo.shm_perm)) {
        HX_LOG(LogError) << "Shared memory " << GetName() << " belongs to another user or is open to others"
                         << std::endl;
        return false;
    }

    void* address = shmat(mShmId, nullptr, 0);
    // shmat reports failure as -1, not as null.
    if (address == reinterpret_cast<void*>(-1)) {
        HX_LOG(LogError) << "Mapping SHM into address space failed " << SystemErrorText(errno) << std::endl;
        return false;
    }
    mAddress = address;
    // Only the creator writes the two starting words; a process joining an existing segment leaves
    // its contents alone.
    if (shmNew && size > 32) {
        std::uint32_t* words = static_cast<std::uint32_t*>(mAddress);
        words[0] = 1;
        words[1] = 1;
    }
    // A new semaphore starts at 0 on Linux, so nobody can acquire it yet. Raising it to 1 comes
    // after the words are written, so the first holder finds them in place.
    if (semNew) {
        arg.val = 1;
        if (semctl(mSemId, 0, SETVAL, arg) != 0) {
            HX_LOG(LogError) << "Setting newly created semaphore to value 1 failed " << SystemErrorText(errno)
                             << std::endl;
            shmdt(mAddress);
            mAddress = nullptr;
            return false;
        }
    }
    mFlags = flags;
    mSize = size;
    mKey = key;
    mInitialised = true;
    return true;
}

void SharedMemory_SVR4::DeInit() {
    threading::Lock guard(mLock);
    // Clearing mAddress makes a second call harmless. The segment is only detached, not removed
    // from the system, so other processes keep using it.
    if (mInitialised && mAddress) {
        shmdt(mAddress);
        mAddress = nullptr;
    }
}

bool SharedMemory_SVR4::TryAcquire() { return acquire(nullptr); }

bool SharedMemory_SVR4::TryAcquire(unsigned ms) { return acquire(&ms); }

bool SharedMemory_SVR4::acquire(const unsigned* ms) {
    {
        threading::Lock guard(mLock);
        if (!mInitialised) return false;
        // The owning thread succeeds again without lowering the semaphore. These repeats are not
        // counted, so the first Release frees the lock however often it was acquired.
        if (mAcquired && pthread_equal(mOwnerThread, threading::CurrentThreadId())) return true;
    }
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = -1;
    int rc;
    if (ms) {
        // The bounded wait runs outside the object's lock, so that the
        // holder can still release meanwhile.
        op.sem_flg = SEM_UNDO;
        struct timespec timeout;
        // Splits the milliseconds because tv_nsec must stay below one second: 2500 gives 2 s and
        // 500000000 ns.
        timeout.tv_sec = *ms / 1000;
        timeout.tv_nsec = static_cast<long>(*ms % 1000) * 1000000L;
        rc = semtimedop(mSemId, &op, 1, &timeout);
    } else {
        op.sem_flg = IPC_NOWAIT | SEM_UNDO;
        rc = semop(mSemId, &op, 1);
    }
    if (rc != 0) {
        // EAGAIN means the lock was busy or the wait ran out, an ordinary outcome that is not
        // logged.
        if (errno != EAGAIN)
            HX_LOG(LogError) << (ms ? "semtimedop failed () " : "semop failed () ") << SystemErrorText(errno)
                             << std::endl;
        return false;
    }
    threading::Lock guard(mLock);
    mAcquired = true;
    mOwnerThread = threading::CurrentThreadId();
    return true;
}

void SharedMemory_SVR4::Release() {
    threading::Lock guard(mLock);
    // Without this check a stray call would raise the semaphore to 2 and let two holders in.
    if (!mAcquired) return;
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = 1;
    // The undo flag here cancels the adjustment recorded by acquire; otherwise the system would
    // add 1 again when the process ends.
    op.sem_flg = SEM_UNDO;
    if (semop(mSemId, &op, 1) != 0) HX_LOG(LogError) << "shmop failed () " << SystemErrorText(errno) << std::endl;
    mAcquired = false;
}

int SharedMemory_SVR4::GetSemValue() const {
    threading::Lock guard(mLock);
    const int value = semctl(mSemId, 0, GETVAL);
    if (value < 0) HX_LOG(LogError) << "SEMCTL returned an error" << std::endl;
    return value;
}

std::string SharedMemory_SVR4::GetName() const {
    // The longest text, such as 0xbcc076e6, needs 10 characters and the terminator, so 16 are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(mKey));
    return text;
}

}  // namespace io
}  // namespace hx
