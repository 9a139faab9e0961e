#pragma once
// The file explorer's pictures of its entries: a rounded tile per kind of file, and a picture's own thumbnail in
// the picture tile.

#include "quorvel/client/services/file_explorer_service.h"
#include "quorvel/ui/components/file_kinds.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class QPainter;

namespace quorvel {

class FileExplorerThumbnails;

/// How a kind is drawn: its icon-font ligature, the tile's tint and the icon's colour.
struct FileExplorerKindStyle {
    QString icon;
    QColor tint;
    QColor color;
};
FileExplorerKindStyle fileExplorerKindStyle(FileExplorerKind kind);

/// Paints the 48 × 48 tile of `kind` (gradient, border, icon, and its shadow unless `withShadow` is false) in
/// `tile`; a non-null `thumbnail` fills the tile instead of the icon, cropped to its rounded shape.
void paintFileExplorerKindTile(QPainter &painter, const QRectF &tile, FileExplorerKind kind,
                               const QImage &thumbnail = {}, bool withShadow = true);

/// The tile of one kind, as a widget (the shortcut row shows these).
class FileExplorerKindIcon : public QWidget {
    Q_OBJECT
public:
    explicit FileExplorerKindIcon(FileExplorerKind kind, QWidget *parent = nullptr);
    FileExplorerKind kind() const { return _kind; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FileExplorerKind _kind;
};

/// One entry's picture: a picture file as its thumbnail (decoded on a worker by `thumbnails`; the picture tile until
/// then, and for good when it does not decode), everything else as its kind's tile.
class FileExplorerIcon : public QWidget {
    Q_OBJECT
public:
    FileExplorerIcon(const FileExplorerEntry &entry, FileExplorerThumbnails &thumbnails, QWidget *parent = nullptr);
    FileExplorerKind kind() const { return _kind; }
    /// Whether the picture's thumbnail is shown.
    bool showsThumbnail() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FileExplorerEntry _entry;
    FileExplorerKind _kind;
    QPointer<FileExplorerThumbnails> _thumbnails;
};

} // namespace quorvel
