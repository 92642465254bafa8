#pragma once
// A binary file on a POSIX descriptor, open or closed; closes itself when
// destroyed. Movable, not copyable. Every call reports failure by its result
// and none throws.
//
// Thread rules: a File is one thread's at a time. ReadStop::Raise may come
// from any thread, and so may File::SyncAllWritable (the out-of-memory exit
// calls it).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/status.h"

namespace platform {

// What a file is, whatever path leads to it: its device and inode.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The file that `path` names, links followed; false when there is none.
[[nodiscard]] bool IdentityOfPath(const std::string& path, FileId& id);
// What `path` names (links followed) and when it last changed: its identity,
// size, and the times of its last change of content and of state. Equal
// stamps of a path taken at two moments say no writer touched it between.
struct FileStamp {
    FileId id;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of `path`; false (and `stamp` cleared) when there is no file.
bool StampOfPath(const std::string& path, FileStamp& stamp);
// True when `path` names a regular file (links followed): one that can be
// looked into and read again from its start, unlike a pipe or a terminal.
bool IsRegularFile(const std::string& path);
// True when `path` names a folder (links followed).
bool IsFolder(const std::string& path);

// Wakes reads that wait for input. Once raised (from any thread), a
// File::Read set to it on a file that can keep a reader waiting (a pipe, a
// FIFO, a terminal, a socket) fails at once, with errno ECANCELED, instead
// of waiting for more input; a regular file never waits and reads on.
class ReadStop {
public:
    ReadStop();
    ~ReadStop();
    ReadStop(const ReadStop&) = delete;
    ReadStop& operator=(const ReadStop&) = delete;

    void Raise();
    // The descriptor that becomes readable once raised; -1 when none could
    // be made (reads then wait as without a stop).
    int Descriptor() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
};

class File {
public:
    enum class Mode {
        ReadOnly,           // an existing file, read only
        ReadWriteKeep,      // read and write; created when missing, never emptied
        ReadWriteTruncate,  // read and write; created when missing, emptied when present
        // Read and write; made by this open, never one that is there
        // already, and never through a symbolic link (EEXIST, ELOOP).
        CreateNew,
        // An existing file, read only; never through a symbolic link (ELOOP).
        ReadOnlyNoFollow,
    };

    File() = default;
    ~File() { Close(); }
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opening and closing
    // A failure when the platform refuses, or when the path names something
    // other than a regular file or a character device or pipe (a directory,
    // say); the file then stays closed and the failure's error says why: the
    // system's reason, EISDIR for a directory, ENXIO for another kind of file.
    Status Open(const std::string& path, Mode mode);
    // The same, with the permission bits a file made by the open gets
    // (before the process's umask).
    Status Open(const std::string& path, Mode mode, unsigned permissions);
    // The path the file was opened by; empty for standard input.
    const std::string& Path() const { return path_; }
    // Opens a duplicate of the process's standard input, for reading; a
    // failure as for Open (a socket is taken too). Standard input itself
    // stays open either way.
    Status OpenStandardInput();
    // False when the system reports an error for the close (a write-back
    // error of a file system that reports it only then); the descriptor is
    // closed either way.
    bool Close();
    // Writes the file's data and size through to its storage (fsync). False
    // on an error: errno tells it.
    [[nodiscard]] bool Sync();
    bool IsOpen() const { return fd_ >= 0; }

    // Locking: advisory and never waiting. False when another process holds a
    // lock that conflicts. Released by Close.
    [[nodiscard]] bool TryLockExclusive();
    [[nodiscard]] bool TryLockShared();
    // Drops this opening's lock, shared or exclusive; the file stays open.
    void Unlock();

    // Sequential access at the current position
    // Bytes read, -1 on an error, 0 at the end of the file. A regular file
    // gives `size`, fewer only at its end; a file that can keep a reader
    // waiting (a pipe, a FIFO, a terminal) gives what it has once it has
    // something, which may be fewer.
    [[nodiscard]] std::int64_t Read(void* buffer, std::size_t size);
    // True when a Read now would wait for input: a pipe, FIFO or terminal
    // that has had nothing for `milliseconds` (0: has nothing now) and is
    // not at its end. Never for a regular file.
    bool WouldWait(int milliseconds = 0) const;
    // All bytes written, or false (a short write is a failure).
    [[nodiscard]] bool Write(const void* data, std::size_t size);
    [[nodiscard]] bool Seek(std::int64_t position);  // from the start
    // Current position, -1 on an error.
    std::int64_t Position() const;
    // Length in bytes, -1 on an error.
    std::int64_t Length() const;

    // Positioned access; the current position is not used nor moved.
    [[nodiscard]] std::int64_t ReadAt(std::int64_t position, void* buffer, std::size_t size);
    [[nodiscard]] bool WriteAt(std::int64_t position, const void* data, std::size_t size);

    // Writes every file open for writing in this process through to its
    // storage, as far as it can: for a process that must end at once (no
    // memory left). Allocates nothing.
    static void SyncAllWritable();

    int Descriptor() const { return fd_; }
    // The open file's identity; false when closed or the system fails.
    [[nodiscard]] bool Identity(FileId& id) const;
    // Read waits for input only until `stop` is raised (nullptr: no stop);
    // the stop must outlive its use here.
    void SetReadStop(const ReadStop* stop) { stop_ = stop; }
    // When a Read would wait for input (a pipe, a FIFO, a terminal), `hook`
    // is called once the input has been quiet for a fifth of a second, on
    // the reading thread, and the read waits on; an empty hook for none.
    void SetWaitHook(std::function<void()> hook) { waitHook_ = std::move(hook); }

private:
    // Keeps `fd` when it is open on a kind of file that Open accepts; else
    // closes it. A failure, with errno set to its error too, when it is not
    // kept.
    Status Adopt(int fd, bool writable = false);

    // Waits until the descriptor has input or the stop is raised; false,
    // with errno ECANCELED, for the stop. Calls the wait hook once the input
    // has been quiet for a while.
    bool WaitForInput() const;

    int fd_ = -1;
    bool mayWait_ = false;   // not a regular file: a read may wait for input
    bool writable_ = false;  // open for writing: in the table SyncAllWritable syncs
    const ReadStop* stop_ = nullptr;
    std::function<void()> waitHook_;
    std::string path_;
};

}  // namespace platform
