#pragma once
// Files and folders of the program's own that only their owner may read, whatever the process umask: the mailbox
// database holds ids, dates, flags, sender checks with the sender's IP and outbox errors.

#include <QString>

class QSettings;

namespace quorvel {

/// Creates `path` and its missing parents with mode 0700 and makes `path` itself 0700 (parents that already
/// exist are left alone). False when a folder could not be created or changed.
bool makeOwnerOnlyFolder(const QString &path);

/// Creates an empty file with mode 0600 when there is none and makes an existing one 0600. False when it could not.
bool prepareOwnerOnlyFile(const QString &path);

/// Makes an existing file 0600; a missing file is no failure.
bool restrictToOwner(const QString &path);

/// Makes the settings file and its folder owner-only before anything is written to them. Later writes keep the
/// mode: the settings are saved to a new file that takes over the permissions of the one it replaces.
void prepareOwnerOnlySettings(const QSettings &settings);

} // namespace quorvel
