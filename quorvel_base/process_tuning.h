#pragma once
// Tuning that acts on the whole process, kept in one place. Each has its measured reason beside it and an off
// switch: the environment variable named in its comment, set to 0, turns it off without a rebuild, to rule it in or
// out when something looks wrong. (Loading OpenSSL on first use is another; see openssl_on_demand.cpp.)

#include <QString>

#include <stdexcept>

namespace quorvel::tuning {

/// A library the program loads on first use is not there, or lacks a function; the message says which, in words
/// the user is shown.
class MissingLibrary : public std::runtime_error {
public:
    explicit MissingLibrary(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

/// Advises the kernel to back a large fresh buffer (from 8 MiB: a message body arriving, a decoded attachment) with
/// huge pages. Each 4 KiB page written costs a fault, which on virtual machines costs more than filling the bytes;
/// advised, the buffer's 2 MiB-aligned stretches take one fault per 2 MiB. Only advice: where huge pages are
/// unavailable nothing changes. Off: QUORVEL_HUGE_PAGES=0.
void adviseHugePages(void *data, qsizetype size);

/// Hands the heap's free pages back to the system. The allocator otherwise keeps what a closed gallery freed
/// (frames, decoded photos, the decoders' buffers) for reuse, and the process stays at its peak size: over 50
/// gallery openings, resident memory stays flat with it and grows with each large photo without it.
/// Off: QUORVEL_TRIM_HEAP=0.
void releaseFreedMemory();

/// Keeps the process's memory (keys, the session token, open mail) out of core files and away from other
/// processes of the same user: the process is marked not dumpable, which also refuses their ptrace attach and
/// their reads of /proc/<pid>/mem, and its core size limit is set to 0. Called once at start, before any secret is
/// held. Returns false when it was switched off or refused. Off, to debug the program with gdb or read a core
/// file: QUORVEL_DUMPABLE=1.
bool keepMemoryPrivate();

} // namespace quorvel::tuning
