#pragma once
// The driver's journal of what the simulated user did, written so that a SIGKILL at any instant leaves every line
// already written on disk: before an action, its intent ("<n> send <token>"), and once the program has taken the
// action as a user would consider it done, "accepted <n>" (or "failed <n>" when the program refused it). The
// harness compares these lines with what the service and the device hold after a restart.

#include <QString>

namespace quorvel::crash {

class Journal {
public:
    /// Opens (or creates) the journal at `path` for appending; numbering continues after the lines already there.
    /// Throws std::runtime_error when the file cannot be opened.
    explicit Journal(const QString &path);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    /// Writes "<n> <what>" and returns n, the action's number.
    int intent(const QString &what);
    void accepted(int number);
    void failed(int number, const QString &reason);
    /// A line for whoever reads the journal by hand ("# ...").
    void note(const QString &text);

private:
    void append(const QString &line);

    int _fd = -1;
    int _next = 1;
};

} // namespace quorvel::crash
