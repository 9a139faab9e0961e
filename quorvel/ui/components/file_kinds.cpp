/*
 * Sorts files by what they hold, in two separate ways. Mail attachments count as pictures or
 * videos by their content type or by the end of their name; explorer entries get a kind from the
 * extension alone, looked up in a table. Each way has its own lists, so a new extension may need
 * adding to both.
 */
#include "quorvel/ui/components/file_kinds.h"

#include "quorvel/mail_format/mime_parser.h"

#include <QHash>
#include <QStringList>

namespace quorvel {

namespace {

// Only the name is lowered here, so the suffixes must be passed in lower case.
bool endsWithAny(const QString &name, const QStringList &suffixes)
{
    const QString lower = name.toLower();
    for (const QString &suffix : suffixes) {
        if (lower.endsWith(suffix)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool isImageFile(const QString &fileName, const QString &contentType)
{
    static const QStringList suffixes{".jpg", ".jpeg", ".png", ".gif", ".webp", ".heic", ".heif"};
    // Either test is enough: "image/png" named "scan.bin" passes by its type, and "scan.PNG" with
    // an empty type passes by its name.
    return contentType.toLower().startsWith(QStringLiteral("image/")) || endsWithAny(fileName, suffixes);
}

bool isVideoFile(const QString &fileName, const QString &contentType)
{
    static const QStringList suffixes{".mp4", ".mov", ".webm", ".m4v", ".mkv"};
    return contentType.toLower().startsWith(QStringLiteral("video/")) || endsWithAny(fileName, suffixes);
}

bool isMailMediaAttachment(const MailAttachment &attachment)
{
    return isImageFile(attachment.filename, attachment.contentType) ||
           isVideoFile(attachment.filename, attachment.contentType);
}

FileExplorerKind fileExplorerKindForExtension(const QString &extension)
{
    // Built on the first call and shared by later ones. Its keys are lower case without a dot, the
    // form the argument is brought to before the lookup.
    static const QHash<QString, FileExplorerKind> kinds = [] {
        const QList<std::pair<FileExplorerKind, QStringList>> table{
            {FileExplorerKind::image, {"jpg", "jpeg", "png", "webp", "gif", "heic", "bmp", "avif"}},
            {FileExplorerKind::video, {"mp4", "mov", "webm", "mkv", "avi", "m4v"}},
            {FileExplorerKind::apk, {"apk"}},
            {FileExplorerKind::pdf, {"pdf"}},
            {FileExplorerKind::txt, {"txt", "md", "log", "csv"}},
            {FileExplorerKind::doc, {"doc", "docx", "rtf", "odt"}},
            {FileExplorerKind::xml, {"xml", "xsl", "xsd"}},
            {FileExplorerKind::xls, {"xls", "xlsx", "ods"}},
            {FileExplorerKind::audio, {"wav", "mp3", "m4a", "ogg", "flac", "aac"}},
        };
        QHash<QString, FileExplorerKind> byExtension;
        for (const auto &[kind, extensions] : table) {
            for (const QString &extension : extensions) {
                byExtension.insert(extension, kind);
            }
        }
        return byExtension;
    }();
    QString key = extension.toLower();
    if (key.startsWith(u'.')) {
        key.remove(0, 1);
    }
    return kinds.value(key, FileExplorerKind::file);
}

FileExplorerKind fileExplorerKindFor(bool isDirectory, const QString &name)
{
    if (isDirectory) {
        return FileExplorerKind::folder;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    // In ".png" the dot is at 0 and the rest makes it an image; "notes." leaves an empty
    // extension, which the table lacks, so it is a plain file.
    return dot < 0 ? FileExplorerKind::file : fileExplorerKindForExtension(name.mid(dot + 1));
}

} // namespace quorvel
