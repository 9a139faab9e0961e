#include "quorvel/client/services/attachment_files.h"

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/mail_format/mime_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QRegularExpression>

namespace quorvel {

namespace {

// Enough for any real folder; past it the folder is treated as full rather than searched forever.
constexpr int kMaxNumberedNames = 10000;

/// Whether anything at all sits at `path`, a dangling link included.
bool taken(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() || info.exists();
}

} // namespace

QString cleanAttachmentName(const QString &fileName)
{
    static const QRegularExpression reserved(QStringLiteral("[\\\\/:*?\"<>|]"));
    QString cleaned = fileName;
    cleaned.replace(reserved, QStringLiteral("_"));
    // A name is the sender's choice: control characters could hide its real ending, and ".." or "" would name
    // the folder itself rather than a file in it.
    cleaned.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    qsizetype dots = 0;
    while (dots < cleaned.size() && cleaned.at(dots) == u'.') {
        ++dots;
    }
    cleaned.remove(0, dots);
    return cleaned.isEmpty() ? QStringLiteral("attachment") : cleaned;
}

QString numberedFileName(const QString &name, int number)
{
    if (number <= 0) {
        return name;
    }
    // The extension is what follows the last dot, unless that dot starts the name or ends it.
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    return QStringLiteral("%1 (%2)%3").arg(stem).arg(number).arg(extension);
}

std::optional<QString> saveNewFile(const QString &folder, const QString &fileName, const QByteArray &data)
{
    const QString cleaned = cleanAttachmentName(fileName);
    for (int number = 0; number < kMaxNumberedNames; ++number) {
        const QString path = folder + pathSeparator() + numberedFileName(cleaned, number);
        if (taken(path)) {
            continue;
        }
        // Created new or not at all: with NewOnly the open fails on anything that appeared at the path meanwhile,
        // a link included, so nothing of the user's is replaced and no link is followed.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            if (taken(path)) {
                continue; // lost a race for this name; try the next
            }
            return std::nullopt;
        }
        const bool written = file.write(data) == data.size() && file.flush();
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            QFile::remove(path); // ours: created above, and only part of it written
            return std::nullopt;
        }
        return path;
    }
    return std::nullopt;
}

std::optional<QString> saveAttachmentToDocuments(const MailAttachment &attachment)
{
    return saveNewFile(documentsDir(), attachment.filename, attachment.data);
}

QString shownSaveLocation(const QString &path)
{
    const QFileInfo info(path);
    return info.absoluteDir().dirName() + u'/' + info.fileName();
}

QList<AttachmentInfo> attachmentsNotHeld(const QList<AttachmentInfo> &listed, const QList<MailAttachment> &held)
{
    QHash<QString, int> available;
    for (const MailAttachment &attachment : held) {
        ++available[attachment.filename];
    }
    QList<AttachmentInfo> missing;
    for (const AttachmentInfo &info : listed) {
        int &count = available[info.name];
        if (count > 0) {
            --count;
        } else {
            missing.append(info);
        }
    }
    return missing;
}

void showSavedFileFolder(const QString &path)
{
    // A folder's address opens in the desktop's file manager.
    desktopLauncher().openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace quorvel
