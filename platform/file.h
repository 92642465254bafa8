#pragma once
// A binary file on a POSIX descriptor, open or closed; closes itself when
// destroyed. Movable, not copyable. Every call reports failure by its result
// and none throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// What a file is, whatever path leads to it: its device and inode.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The file that `path` names, links followed; false when there is none.
[[nodiscard]] bool IdentityOfPath(const std::string& path, FileId& id);
// True when `path` names a regular file (links followed): one that can be
// looked into and read again from its start, unlike a pipe or a terminal.
bool IsRegularFile(const std::string& path);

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
    // False when the platform refuses, or when the path names something other
    // than a regular file or a character device or pipe (a directory, say);
    // the file then stays closed and errno says why: the system's reason,
    // EISDIR for a directory, ENXIO for another kind of file.
    [[nodiscard]] bool Open(const std::string& path, Mode mode);
    // The same, with the permission bits a file made by the open gets
    // (before the process's umask).
    [[nodiscard]] bool Open(const std::string& path, Mode mode, unsigned permissions);
    // The path the file was opened by; empty for standard input.
    const std::string& Path() const { return path_; }
    // Opens a duplicate of the process's standard input, for reading; false,
    // with errno set, as Open (a socket is taken too). Standard input itself
    // stays open either way.
    [[nodiscard]] bool OpenStandardInput();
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

    // Sequential access at the current position
    // Bytes read: `size`, fewer at the end of the file, -1 on an error.
    [[nodiscard]] std::int64_t Read(void* buffer, std::size_t size);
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
    // closes it. False, with errno set, when it is not kept.
    bool Adopt(int fd);

    // Waits until the descriptor has input or the stop is raised; false,
    // with errno ECANCELED, for the stop. Calls the wait hook once the input
    // has been quiet for a while.
    bool WaitForInput() const;

    int fd_ = -1;
    bool mayWait_ = false;  // not a regular file: a read may wait for input
    const ReadStop* stop_ = nullptr;
    std::function<void()> waitHook_;
    std::string path_;
};

// The system's words for an errno value: "No such file or directory".
std::string ErrorText(int error);

}  // namespace platform
