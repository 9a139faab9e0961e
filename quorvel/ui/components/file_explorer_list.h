#pragma once
// The file explorer's list of entries: what one row shows (a value, apart from painting), the model the list view
// reads, the painted rows, and a list view that chooses with the keyboard as with the mouse.

#include "quorvel/client/services/file_explorer_service.h"
#include "quorvel/ui/components/file_kinds.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>

namespace quorvel {

class FileExplorerThumbnails;

/// A file size as the explorer's rows show it: below 1024 "{n} B"; then one decimal and " KB" below 1 048 576,
/// " MB" below 1 073 741 824 and " GB" from there.
QString fileExplorerSizeText(qint64 bytes);

/// A name made safe to show on one line: line breaks, tabs and other control characters become U+FFFD.
QString fileExplorerShownName(const QString &name);

/// What one row shows.
struct FileExplorerRow {
    enum class Trailing { chevron, emptyCircle, check };

    QString name;   // on one line, cut with an ellipsis when painted
    QString detail; // "Folder" or the size
    FileExplorerKind kind = FileExplorerKind::file;
    Trailing trailing = Trailing::emptyCircle;
    bool highlighted = false;

    bool operator==(const FileExplorerRow &) const = default;
};
FileExplorerRow fileExplorerRow(const FileExplorerEntry &entry, bool selected);

class FileExplorerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { EntryRole = Qt::UserRole + 1, RowRole };

    explicit FileExplorerListModel(QObject *parent = nullptr);

    void setEntries(const QList<FileExplorerEntry> &entries);
    const QList<FileExplorerEntry> &entries() const { return _entries; }
    void setSelection(const QStringList &selection);
    /// The row of `path`, or -1.
    int rowOf(const QString &path) const { return _rows.value(path, -1); }
    FileExplorerRow rowAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<FileExplorerEntry> _entries;
    QHash<QString, int> _rows;
    QSet<QString> _selected;
};

/// Paints the rows: the entry's tile (a picture's thumbnail once decoded), its name in bold, "Folder" or the size
/// under it, and a chevron, an empty circle or the accent check mark at the end; chosen rows are highlighted.
class FileExplorerRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    FileExplorerRowDelegate(FileExplorerThumbnails &thumbnails, QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QPointer<FileExplorerThumbnails> _thumbnails;
};

/// A list view whose rows are chosen by a click, or by Enter or Space on the current row (the arrow keys mark one;
/// none is marked until then, so a mouse user sees no focus ring).
class FileExplorerListView : public QListView {
    Q_OBJECT
public:
    explicit FileExplorerListView(QWidget *parent = nullptr);

signals:
    void rowChosen(int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    int _pressedRow = -1;
};

} // namespace quorvel
