/*
 * Derives parents, breadcrumbs and shortcut texts from path strings alone. The crumbs are built by
 * climbing with fileExplorerParent from the current folder until the root or the top of the file
 * system is reached, then reversing the result.
 */
#include "quorvel/client/services/file_explorer_paths.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace quorvel {

namespace {

QString lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString rootLabel(const QString &root)
{
    if (root.contains(QStringLiteral("emulated/0")) || root == QStringLiteral("/sdcard")) {
        return QStringLiteral("Internal storage");
    }
    const QString name = lastComponent(root);
    return name.isEmpty() ? QStringLiteral("Files") : name;
}

} // namespace

QString fileExplorerParent(const QString &path)
{
    // The folder part of the path: a root ("/", "C:\\") is its own parent.
    return normaliseFileExplorerPath(QFileInfo(path).path());
}

QList<FileExplorerCrumb> fileExplorerCrumbs(const QString &current, const QString &root)
{
    QList<FileExplorerCrumb> crumbs;
    QString path = current;
    // A path has at most as many parents as it has characters; the bound keeps an odd path from looping.
    for (qsizetype step = 0; step <= current.size() + 1; ++step) {
        // The comparison is textual, so root must be in the normalised form fileExplorerParent
        // returns; otherwise the climb misses it and goes on to the top. From "/home/u/Docs" with
        // root "/home/u" it collects Docs, then the root's crumb.
        if (path == root) {
            crumbs.append({rootLabel(root), root});
            break;
        }
        const QString name = lastComponent(path);
        // A file system root has no last component, so its whole path becomes the label.
        crumbs.append({name.isEmpty() ? path : name, path});
        const QString parent = fileExplorerParent(path);
        // Reached when current lies outside root: the top is its own parent and climbing further
        // would repeat it.
        if (parent == path) {
            break;
        }
        path = parent;
    }
    std::reverse(crumbs.begin(), crumbs.end());
    return crumbs;
}

QString fileExplorerShortcutLabel(const FileExplorerShortcut &shortcut)
{
    if (!shortcut.name.isEmpty()) {
        return shortcut.name;
    }
    static const QHash<QString, QString> labels{
        {QStringLiteral("downloads"), QStringLiteral("Downloads")},
        {QStringLiteral("documents"), QStringLiteral("Documents")},
        {QStringLiteral("pictures"), QStringLiteral("Pictures")},
        {QStringLiteral("videos"), QStringLiteral("Videos")},
        {QStringLiteral("music"), QStringLiteral("Music")},
        {QStringLiteral("dcim"), QStringLiteral("Camera")},
        {QStringLiteral("internal"), QStringLiteral("Internal storage")},
    };
    // An unknown key is its own fallback, so it is shown as it is.
    return labels.value(shortcut.labelKey, shortcut.labelKey);
}

} // namespace quorvel
