#pragma once
// A tile of the file explorer's shortcut row: the kind tile of the folder above its label.

#include "quorvel/client/services/file_explorer_service.h"
#include "quorvel/ui/components/file_explorer_flat_button.h"
#include "quorvel/ui/components/file_kinds.h"

namespace quorvel {

/// The tile a shortcut shows: pictures for "pictures" and "dcim", video for "videos", audio for "music", folder
/// for the others.
FileExplorerKind fileExplorerShortcutKind(const QString &labelKey);

/// A shortcut: its kind tile above its label on one line, the theme's shortcut width wide; its accessible name is
/// the label.
class FileExplorerShortcutTile : public FileExplorerFlatButton {
    Q_OBJECT
public:
    FileExplorerShortcutTile(const FileExplorerShortcut &shortcut, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quorvel
