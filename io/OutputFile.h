#pragma once
#include <cstddef>
#include <string>

#include "io/ByteSink.h"

namespace vantorelle {

// Keeps the names of temporary files that a signal ending the process must remove. A signal
// handler reaches only process-wide storage, so the one guard lives in the program
// (TempFileGuard::program(), InterruptCleanup.cpp), not in the engine library.
class TempFileGuard {
  public:
    // Remembers path (false when it cannot: then only failures remove the file).
    virtual bool add(const char* path) = 0;
    virtual void remove(const char* path) = 0;
    // The program's guard: removes the files on SIGINT, SIGTERM, SIGHUP and the other signals
    // that end a process (InterruptCleanup.cpp lists them), then lets the signal end it as
    // before; past the file size limit the write fails instead. Defined by the tools' and the
    // player's own library.
    static TempFileGuard& program();

  protected:
    ~TempFileGuard() = default;
};

// A tool's output, written without destroying what the user pointed at:
// - "-" is standard output, written in place;
// - a device, FIFO or any other file that is not a regular file is written in place (a render to
//   /dev/null is discarded, one into a FIFO reaches its reader);
// - a symbolic link is followed, through every link, and its target is replaced; the link stays;
// - a regular file, or a name that does not exist yet, is written to a temporary file with a
//   unique name in the same folder, which commit renames over the name, so the old file stays
//   whole until the new one is. The temporary file is removed by discard, by the destructor, on
//   every failure, and, with a guard, on the signals that end the process.
// open checks that the output can be written (the folder exists and takes new files, the name
// is no folder) before the caller does any work.
class OutputFile final : public ByteSink {
  public:
    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const std::string& path, TempFileGuard* guard = nullptr);
    bool write(const void* data, size_t size) override;
    // Flushes, closes and moves the file into place. The temporary file is gone either way.
    bool commit();
    // Outputs that belong together: every one is written out and closed before any is moved
    // into place, so a failure while writing leaves all the old files as they were.
    static bool commitAll(OutputFile* const* files, size_t count);
    // Drops the output: a temporary file is removed, an in-place output is closed.
    void discard();

    bool inPlace() const { return temp_.empty(); }
    const std::string& path() const { return path_; }
    // "PATH: what failed: the system's reason" of the first failure, and its errno.
    const std::string& error() const { return error_; }
    int errorCode() const { return errorCode_; }
    // The system's reason for an errorCode(), as error() states it.
    static std::string describe(int code);

  private:
    bool fail(const char* what, int code);
    bool finish();  // flush and close, the first half of commit
    bool moveIntoPlace();

    std::string path_;    // as given
    std::string target_;  // the file finally replaced (symbolic links followed)
    std::string temp_;    // the temporary file; empty when writing in place
    int fd_ = -1;
    bool ownsFd_ = false;
    TempFileGuard* guard_ = nullptr;  // holds temp_ while it exists
    std::string error_;
    int errorCode_ = 0;
};

}  // namespace vantorelle
