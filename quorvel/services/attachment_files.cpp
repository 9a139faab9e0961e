#include "quorvel/services/attachment_files.h"

#include "quorvel/platform/desktop_launcher.h"
#include "quorvel/services/mime_parser.h"

#include <QRegularExpression>
#include <QSaveFile>

namespace quorvel {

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

std::optional<QString> saveAttachmentToDocuments(const MailAttachment &attachment)
{
    const QString path = documentsDir() + pathSeparator() + cleanAttachmentName(attachment.filename);
    QSaveFile file(path);
    // Decrypted mail stays readable by its owner only, like everything else the program writes.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(attachment.data) != attachment.data.size() || !file.commit()) {
        return std::nullopt;
    }
    return path;
}

bool saveAndOpenAttachment(const MailAttachment &attachment)
{
    const std::optional<QString> path = saveAttachmentToDocuments(attachment);
    if (!path) {
        return false;
    }
    desktopLauncher().openFile(*path);
    return true;
}

} // namespace quorvel
