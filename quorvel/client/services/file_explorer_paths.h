#pragma once
// What the file explorer makes of a path before anything is drawn: the folder above it, the breadcrumbs down to it
// and the text of a shortcut. Pure functions of their arguments; nothing here reads the disk.

#include "quorvel/client/services/file_explorer_service.h"

#include <QList>
#include <QString>

namespace quorvel {

/// One step of the breadcrumb bar: its label and the folder it opens.
struct FileExplorerCrumb {
    QString label;
    QString path;

    bool operator==(const FileExplorerCrumb &) const = default;
};

/// The parent folder of `path` (the path itself at a root).
QString fileExplorerParent(const QString &path);

/// The crumbs from the top down to `current`: each folder from `current` up to `root`, or up to the top of the
/// file system when `current` lies outside `root`. The root is "Internal storage" when it is a device's internal
/// storage ("emulated/0" in it, or exactly "/sdcard"), else its last component, or "Files" when that is empty; any
/// other folder is its last component, or its whole path when that is empty. Labels are the names as they are:
/// whoever draws them makes them safe to show on one line.
QList<FileExplorerCrumb> fileExplorerCrumbs(const QString &current, const QString &root);

/// The text of a shortcut: its name when it has one, else the text of its label key ("downloads" gives
/// "Downloads", "dcim" "Camera", "internal" "Internal storage"...), else the key unchanged. A volume's name comes
/// as it is, like a crumb's label.
QString fileExplorerShortcutLabel(const FileExplorerShortcut &shortcut);

} // namespace quorvel
