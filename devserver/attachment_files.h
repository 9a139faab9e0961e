#pragma once
// Uploaded large attachments as files of their own under the data folder, one per upload, named by the token the
// server gave it (never by anything a client sent), and the folder where upload bodies wait while they arrive.
// Folders are 0700 and files 0600 whatever the umask. A file only ever appears whole: it is written under a
// temporary name and renamed into place.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

class QTemporaryFile;

namespace quorvel::devserver {

/// Creates `path` (and missing parents) and makes it 0700 whatever the umask. False when it cannot.
bool makePrivateFolder(const QString &path);

class AttachmentFiles {
public:
    /// Creates (or makes private) "large-attachments" and "uploads" under `dataDir`, and removes what an earlier
    /// run left in "uploads": bodies of uploads that never finished. DevServerError when a folder cannot be used.
    explicit AttachmentFiles(const QString &dataDir);

    /// Where upload bodies are spooled while they arrive.
    QString spoolDir() const { return _spoolDir; }

    /// Keeps `bytes` as the file of `token`. StoreError when it cannot be written.
    void write(const QString &token, const QByteArray &bytes);
    /// Moves a spooled upload body into place as the file of `token`; the temporary file is then spent.
    /// StoreError when it cannot be moved.
    void adopt(const QString &token, QTemporaryFile &spooled);
    /// The file of `token` opened for reading, or null when there is none.
    std::shared_ptr<QFile> open(const QString &token) const;
    void remove(const QString &token);
    /// Removes every file whose token `known` does not recognise (left by a run that stopped between writing the
    /// file and recording it). Returns how many.
    int removeUnknown(const std::function<bool(const QString &token)> &known);

private:
    QString pathOf(const QString &token) const;

    QString _dir;
    QString _spoolDir;
};

} // namespace quorvel::devserver
