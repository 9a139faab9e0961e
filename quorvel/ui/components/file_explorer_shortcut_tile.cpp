/*
 * Builds a button from a folder's kind tile above its label; the button paints only the hover
 * tint, and its two child widgets draw the rest.
 */
#include "quorvel/ui/components/file_explorer_shortcut_tile.h"

#include "quorvel/client/services/file_explorer_paths.h"
#include "quorvel/ui/components/file_explorer_icon.h"
#include "quorvel/ui/components/file_explorer_list.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace quorvel {

// Keys are compared exactly, capitals included: "pictures" gives the image tile, while "Pictures"
// or an unknown key gives the folder.
FileExplorerKind fileExplorerShortcutKind(const QString &labelKey)
{
    if (labelKey == QStringLiteral("pictures") || labelKey == QStringLiteral("dcim")) {
        return FileExplorerKind::image;
    }
    if (labelKey == QStringLiteral("videos")) {
        return FileExplorerKind::video;
    }
    if (labelKey == QStringLiteral("music")) {
        return FileExplorerKind::audio;
    }
    return FileExplorerKind::folder;
}

FileExplorerShortcutTile::FileExplorerShortcutTile(const FileExplorerShortcut &shortcut, QWidget *parent)
    : FileExplorerFlatButton(parent)
{
    const auto &theme = vorn::ui::VornTheme::light();
    // The cleaned label serves both as the accessible name and as the visible text, so the two
    // cannot differ.
    const QString label = fileExplorerShownName(fileExplorerShortcutLabel(shortcut));
    setAccessibleName(label);
    setFixedWidth(int(theme.fileExplorer.shortcutTileWidth));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 10, 4, 8);
    column->setSpacing(8);
    auto *icon = new FileExplorerKindIcon(fileExplorerShortcutKind(shortcut.labelKey), this);
    // The icon and the label cover much of the button. Letting the mouse through makes the whole
    // tile one target for clicks and hover.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *text = new vorn::ui::VornText(label, theme.text.labelMedium.withColor(theme.ink).withWeight(600), this);
    text->setHorizontalAlignment(Qt::AlignHCenter);
    text->setMaxLines(1);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(text);
}

void FileExplorerShortcutTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Children are painted after their parent, so the tint lies under the icon and the label.
    paintHover(painter, 18);
}

} // namespace quorvel
