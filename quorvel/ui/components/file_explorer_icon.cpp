/*
 * Draws the rounded tile that stands for an entry, either into a given painter or as a small
 * widget. A kind is first turned into an icon name and two colours; paintFileExplorerKindTile then
 * lays down the gradient, the icon or a cropped picture, and the border. Both widgets paint
 * through that function with its shadow switched off, because the shadow caster made in their
 * constructors draws it outside their box. FileExplorerIcon asks the shared thumbnail store for
 * its picture at each paint and repaints when the store reports its path ready.
 */
#include "quorvel/ui/components/file_explorer_icon.h"

#include "quorvel/ui/components/file_explorer_thumbnails.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvel {

using vorn::ui::VornTheme;
using vorn::ui::withOpacity;

namespace {

// The theme's size is a double and int() drops any fraction. The fixed size and the size hints
// both come from here, so they agree.
QSize tileBox()
{
    const double size = VornTheme::light().fileExplorer.tileSize;
    return {int(size), int(size)};
}

vorn::ui::Shadow tileShadow(FileExplorerKind kind)
{
    const auto &theme = VornTheme::light().fileExplorer;
    return {withOpacity(fileExplorerKindStyle(kind).color, theme.shadowOpacity), theme.shadowOffset, theme.shadowBlur};
}

/// A tile widget casts its shadow onto its parent, beyond its own 48 × 48 box.
void castTileShadow(QWidget *tile, FileExplorerKind kind)
{
    new vorn::ui::ShadowCaster(tile, VornTheme::light().fileExplorer.tileRadius, {tileShadow(kind)});
}

} // namespace

FileExplorerKindStyle fileExplorerKindStyle(FileExplorerKind kind)
{
    const auto &tints = VornTheme::light().fileExplorer;
    const auto style = [](const char *icon, const VornTheme::KindTint &tint) {
        return FileExplorerKindStyle{QLatin1String(icon), tint.tint, tint.color};
    };
    switch (kind) {
    case FileExplorerKind::folder:
        return style("folder", tints.folder);
    case FileExplorerKind::image:
        return style("image", tints.image);
    case FileExplorerKind::video:
        return style("movie", tints.video);
    case FileExplorerKind::apk:
        return style("android", tints.apk);
    case FileExplorerKind::pdf:
        return style("picture_as_pdf", tints.pdf);
    case FileExplorerKind::txt:
        return style("text_snippet", tints.txt);
    case FileExplorerKind::doc:
        return style("article", tints.doc);
    case FileExplorerKind::xml:
        return style("code", tints.xml);
    case FileExplorerKind::xls:
        return style("table_chart", tints.xls);
    case FileExplorerKind::audio:
        return style("music_note", tints.audio);
    // Plain files leave the switch for the return below, which also catches a value outside the
    // enum. With no default label, compilers can warn when a new kind is left out.
    case FileExplorerKind::file:
        break;
    }
    return style("insert_drive_file", tints.file);
}

void paintFileExplorerKindTile(QPainter &painter, const QRectF &tile, FileExplorerKind kind, const QImage &thumbnail,
                               bool withShadow)
{
    const auto &theme = VornTheme::light().fileExplorer;
    const FileExplorerKindStyle style = fileExplorerKindStyle(kind);
    // The hints and the clip set below would otherwise stay on the caller's painter, which a list
    // row goes on using for its texts.
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (withShadow) {
        // Painted first, so that the tile covers the part of the shadow beneath it.
        vorn::ui::paintShadow(painter, tile, theme.tileRadius, tileShadow(kind));
    }
    QPainterPath shape;
    shape.addRoundedRect(tile, theme.tileRadius, theme.tileRadius);
    const QColor start = vorn::ui::mix(style.tint, Qt::white, theme.tintMix);
    painter.fillPath(shape, vorn::ui::diagonalGradient(tile, {start, style.tint}));
    if (thumbnail.isNull()) {
        vorn::ui::paintIcon(painter, tile, style.icon, theme.tileIconSize, style.color);
    } else {
        // Cover the tile with the picture, its middle kept.
        const QSizeF shown = QSizeF(thumbnail.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
        // A 200 × 100 picture on a 48 × 48 tile is scaled to 96 × 48, so the target starts 24 left
        // of the tile and the clip cuts 24 from each side.
        const QRectF target(tile.center().x() - shown.width() / 2, tile.center().y() - shown.height() / 2,
                            shown.width(), shown.height());
        painter.setClipPath(shape);
        painter.drawImage(target, thumbnail);
        // The border is centred on the path, so half of its width lies outside the shape and the
        // clip would cut it off.
        painter.setClipping(false);
    }
    painter.strokePath(shape, QPen(withOpacity(style.color, theme.borderOpacity), 1));
    painter.restore();
}

FileExplorerKindIcon::FileExplorerKindIcon(FileExplorerKind kind, QWidget *parent) : QWidget(parent), _kind(kind)
{
    setFixedSize(tileBox());
    castTileShadow(this, kind);
}

QSize FileExplorerKindIcon::sizeHint() const
{
    return tileBox();
}

void FileExplorerKindIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFileExplorerKindTile(painter, QRectF(rect()), _kind, {}, false);
}

FileExplorerIcon::FileExplorerIcon(const FileExplorerEntry &entry, FileExplorerThumbnails &thumbnails, QWidget *parent)
    : QWidget(parent), _entry(entry), _kind(fileExplorerKindFor(entry.isDirectory, entry.name)),
      _thumbnails(&thumbnails)
{
    setFixedSize(tileBox());
    castTileShadow(this, _kind);
    // The store is shared, so its signal carries a path and each icon repaints for its own only.
    // Other kinds have no thumbnail to wait for.
    if (_kind == FileExplorerKind::image) {
        connect(&thumbnails, &FileExplorerThumbnails::ready, this, [this](const QString &path) {
            if (path == _entry.path) {
                update();
            }
        });
    }
}

bool FileExplorerIcon::showsThumbnail() const
{
    // Asks with the same path and width as paintEvent, so the answer matches what is painted. The
    // QPointer turns null once the store is destroyed.
    return _kind == FileExplorerKind::image && _thumbnails &&
           !_thumbnails->thumbnail(_entry.path, fileExplorerThumbnailWidth(devicePixelRatioF())).isNull();
}

QSize FileExplorerIcon::sizeHint() const
{
    return tileBox();
}

void FileExplorerIcon::paintEvent(QPaintEvent *)
{
    QImage thumbnail;
    if (_kind == FileExplorerKind::image && _thumbnails) {
        // The pixel ratio is read at each paint, so a move to a denser screen is taken into
        // account. A null result leaves the plain picture tile.
        thumbnail = _thumbnails->thumbnail(_entry.path, fileExplorerThumbnailWidth(devicePixelRatioF()));
    }
    QPainter painter(this);
    paintFileExplorerKindTile(painter, QRectF(rect()), _kind, thumbnail, false);
}

} // namespace quorvel
