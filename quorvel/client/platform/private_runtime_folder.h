#pragma once
// The private folder for decrypted copies the program hands to other programs (a video to the player): the
// per-user runtime folder, which lives in memory and goes at log-out, or a folder under the program's cache where the
// desktop names none. Each copy gets a folder of its own inside it and is removed when its user is done; the folder
// is swept at start and at the end of a run, so copies left by a run that crashed do not stay.

#include <QString>

#include <memory>

namespace quorvel {

/// "$XDG_RUNTIME_DIR/<program>", or "<cache folder>/runtime" when XDG_RUNTIME_DIR is unset or not absolute
/// (the program's name is the application name, lower case). Nothing is created.
QString privateRuntimeFolderPath();

/// The private runtime folder, ready for use, or why it was refused.
struct PrivateRuntimeFolder {
    QString path;
    QString refusal; // empty when the folder can be used

    bool usable() const { return refusal.isEmpty(); }
};

/// Creates the folder at `path` with mode 0700 when it is missing (its parents as the desktop has them), then
/// checks it without following links: a folder, owned by this user, mode 0700. Anything else is refused, never
/// repaired: a folder that is not ours or that others can read may already hold what they put there.
PrivateRuntimeFolder preparePrivateRuntimeFolder(const QString &path);

/// Removes everything inside the folder at `path` (copies a run left behind), when the folder passes the checks
/// above; the folder itself stays. A missing folder is swept already. False when it was refused or something in it
/// could not be removed.
bool sweepPrivateRuntimeFolder(const QString &path);

/// One decrypted copy's own folder inside the private runtime folder (mode 0700, a fresh random name), removed
/// with what it holds when this goes.
class PrivateCopyFolder {
public:
    /// Creates it inside the prepared folder at `runtimeFolder`; null, with `refusal` set when given, when that
    /// folder is refused or the new folder cannot be made.
    static std::unique_ptr<PrivateCopyFolder> create(const QString &runtimeFolder, QString *refusal = nullptr);
    ~PrivateCopyFolder();
    PrivateCopyFolder(const PrivateCopyFolder &) = delete;
    PrivateCopyFolder &operator=(const PrivateCopyFolder &) = delete;

    QString path() const { return _path; }

private:
    explicit PrivateCopyFolder(QString path) : _path(std::move(path)) {}

    QString _path;
};

/// Sweeps the private runtime folder when made (the start of a run) and again when it goes (the end of a run), when
/// `enabled`. Only the one running instance of the program may sweep: another start's copies would go with it.
class PrivateRuntimeSweep {
public:
    explicit PrivateRuntimeSweep(bool enabled);
    ~PrivateRuntimeSweep();
    PrivateRuntimeSweep(const PrivateRuntimeSweep &) = delete;
    PrivateRuntimeSweep &operator=(const PrivateRuntimeSweep &) = delete;

private:
    bool _enabled;
};

} // namespace quorvel
