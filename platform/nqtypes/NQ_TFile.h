// A local file reached through its file URL.
#pragma once

#include <nqtypes/NQ_TURL.h>

#include <cstdint>
#include <string>

class NQ_TFile {
public:
    enum TMode { ReadOnly = 0 };

    // Opens the file; Available() is 0 when it could not be opened.
    NQ_TFile(const NQ_TURL& url, TMode mode = ReadOnly);
    ~NQ_TFile();
    NQ_TFile(const NQ_TFile&) = delete;
    NQ_TFile& operator=(const NQ_TFile&) = delete;

    bool IsOpen() const { return mFd >= 0; }
    // Bytes left to read from the current position.
    uint64_t Available() const;
    // Reads up to `max` bytes; empty at the end.
    std::string Read(std::size_t max);

    // Removes a file (never a folder, never following a link); false on failure.
    static bool Remove(const NQ_TURL& url);
    // Copies a file; with failIfExists an existing target is left alone and the
    // copy fails. False on failure (a partial target is removed).
    static bool Copy(const NQ_TURL& source, const NQ_TURL& target, bool failIfExists);

private:
    int mFd = -1;
};
