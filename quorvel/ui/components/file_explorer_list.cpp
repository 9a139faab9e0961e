/*
 * Turns a folder's entries into painted rows that can be chosen. The model holds the entries, an
 * index from path to row and the set of chosen paths; rowAt joins them into a plain value that
 * says what one row shows. The delegate paints that value and goes to the entry itself only for
 * the thumbnail's path. The view reports a choice through rowChosen and marks nothing as chosen:
 * the check marks follow from setSelection on the model. Chosen paths are matched when a row is
 * read, so entries and selection may be set in either order.
 */
#include "quorvel/ui/components/file_explorer_list.h"

#include "quorvel/ui/components/file_explorer_icon.h"
#include "quorvel/ui/components/file_explorer_thumbnails.h"
#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/theme.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel {

using vorn::ui::DisplayPreferences;
using vorn::ui::TextStyle;
using vorn::ui::VornTheme;
using vorn::ui::withOpacity;

namespace {

// Doubles, so that the divisions below keep their fraction.
constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Row geometry apart from the theme's tile and padding: gaps between the tile, the texts and the end mark.
constexpr double kRowInset = 12;
constexpr double kTextGap = 14;
constexpr double kTrailingSize = 24;
constexpr double kLineGap = 2;

TextStyle nameStyle()
{
    const auto &theme = VornTheme::light();
    return theme.text.titleSmall.withWeight(700).withColor(theme.ink);
}

TextStyle detailStyle()
{
    const auto &theme = VornTheme::light();
    return theme.text.bodySmall.withColor(theme.muted);
}

// Read anew for each measurement and paint, so that sizeHint and paint work from the preference as
// it stands.
double textScale()
{
    return DisplayPreferences::instance().textScale();
}

} // namespace

// The unit is picked from the exact byte count, before rounding: 1536 gives "1.5 KB", and 1048575,
// one byte short of the next unit, still gives "1024.0 KB". Zero gives "0 B".
QString fileExplorerSizeText(qint64 bytes)
{
    if (bytes < 1024) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    const double value = double(bytes);
    if (value < kMiB) {
        return QStringLiteral("%1 KB").arg(value / kKiB, 0, 'f', 1);
    }
    if (value >= kGiB) {
        return QStringLiteral("%1 GB").arg(value / kGiB, 0, 'f', 1);
    }
    return QStringLiteral("%1 MB").arg(value / kMiB, 0, 'f', 1);
}

// Replaces character for character, so the length stays the same. The two Unicode separators are
// tested by name because they are not in the control category. The result is for display only;
// paths and kinds are taken from the entry as it is.
QString fileExplorerShownName(const QString &name)
{
    QString shown = name;
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = QChar::ReplacementCharacter;
        }
    }
    return shown;
}

// A folder ignores `selected`: it always ends in a chevron and is not highlighted, even if its
// path is in the selection. The kind is worked out from the raw name, not from the cleaned one.
FileExplorerRow fileExplorerRow(const FileExplorerEntry &entry, bool selected)
{
    using Trailing = FileExplorerRow::Trailing;
    FileExplorerRow row;
    row.name = fileExplorerShownName(entry.name);
    row.kind = fileExplorerKindFor(entry.isDirectory, entry.name);
    if (entry.isDirectory) {
        row.detail = QStringLiteral("Folder");
        row.trailing = Trailing::chevron;
    } else {
        row.detail = fileExplorerSizeText(entry.sizeBytes);
        row.trailing = selected ? Trailing::check : Trailing::emptyCircle;
        row.highlighted = selected;
    }
    return row;
}

// ---- Model

FileExplorerListModel::FileExplorerListModel(QObject *parent) : QAbstractListModel(parent) {}

// The entries and the path index must change together inside the reset, or a view could read rows
// that no longer match. If a path occurs twice, the index keeps its last row. The selection is
// left alone, so a chosen file is marked again when its folder comes back.
void FileExplorerListModel::setEntries(const QList<FileExplorerEntry> &entries)
{
    beginResetModel();
    _entries = entries;
    _rows.clear();
    _rows.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        _rows.insert(entries[i].path, i);
    }
    endResetModel();
}

void FileExplorerListModel::setSelection(const QStringList &selection)
{
    // Going from {a, b} to {b, c} announces a and c only, since b is marked before and after.
    QSet<QString> selected(selection.begin(), selection.end());
    // Only the rows whose mark changes repaint.
    const QSet<QString> changed = (selected - _selected) + (_selected - selected);
    // Stored before the signals go out, because a view that reacts to them reads the mark through
    // rowAt.
    _selected = std::move(selected);
    for (const QString &path : changed) {
        // A chosen path may belong to another folder. It has no row here, so nothing is announced,
        // but it stays in the selection.
        if (const int row = rowOf(path); row >= 0) {
            emit dataChanged(index(row), index(row));
        }
    }
}

// `row` must lie within the entries, as at() does not accept any other. data() checks this before
// it calls.
FileExplorerRow FileExplorerListModel::rowAt(int row) const
{
    const FileExplorerEntry &entry = _entries.at(row);
    return fileExplorerRow(entry, _selected.contains(entry.path));
}

int FileExplorerListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invalid root index has rows, and a row has no children.
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant FileExplorerListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _entries.size()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return rowAt(index.row()).name;
    // The check mark exists only as paint, so a chosen file says it in words here, such as "1.5
    // KB, chosen".
    case Qt::AccessibleDescriptionRole: {
        const FileExplorerRow row = rowAt(index.row());
        return row.trailing == FileExplorerRow::Trailing::check ? row.detail + QStringLiteral(", chosen") : row.detail;
    }
    default:
        return {};
    }
}

// ---- Rows

FileExplorerRowDelegate::FileExplorerRowDelegate(FileExplorerThumbnails &thumbnails, QObject *parent)
    : QStyledItemDelegate(parent), _thumbnails(&thumbnails)
{
}

// The taller of the tile and the two text lines, plus padding, but not less than the theme's
// minimum. It does not look at the index, which the view's uniform row heights depend on. Rounding
// up keeps large text from losing a fraction of a pixel.
QSize FileExplorerRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const auto &style = VornTheme::light().fileExplorer;
    const double scale = textScale();
    const double texts = nameStyle().lineBoxHeight(scale) + kLineGap + detailStyle().lineBoxHeight(scale);
    const double height = std::max(style.rowMinHeight, std::max(style.tileSize, texts) + 2 * style.rowPadding);
    return {option.rect.width(), int(std::ceil(height))};
}

void FileExplorerRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    // The row value comes from the model's own methods and not from data roles, so with another
    // model, a proxy included, nothing is painted.
    const auto *model = qobject_cast<const FileExplorerListModel *>(index.model());
    if (model == nullptr) {
        return;
    }
    const auto &theme = VornTheme::light();
    const auto &style = theme.fileExplorer;
    const FileExplorerRow row = model->rowAt(index.row());
    const FileExplorerEntry &entry = model->entries().at(index.row());
    // The inset leaves 4 pixels between the shapes of neighbouring rows.
    const QRectF box = QRectF(option.rect).adjusted(4, 2, -4, -2);

    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(box, style.rowRadius, style.rowRadius);
    // The highlight of a chosen row wins over the hover tint. The focus ring is tested separately
    // and can lie on top of either.
    if (row.highlighted) {
        painter->fillPath(shape, withOpacity(theme.brand, style.selectedRowOpacity));
    } else if (option.state.testFlag(QStyle::State_MouseOver)) {
        painter->fillPath(shape, withOpacity(theme.ink, 0.035));
    }
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        painter->strokePath(shape, QPen(withOpacity(theme.brand, 0.45), 1.5));
    }

    const QRectF tile(box.left() + kRowInset, box.center().y() - style.tileSize / 2, style.tileSize, style.tileSize);
    QImage thumbnail;
    if (row.kind == FileExplorerKind::image && _thumbnails) {
        const QWidget *view = option.widget;
        // Without a widget in the option there is no screen to ask, so one device pixel per unit
        // is assumed.
        const double ratio = view != nullptr ? view->devicePixelRatioF() : 1.0;
        thumbnail = _thumbnails->thumbnail(entry.path, fileExplorerThumbnailWidth(ratio));
    }
    // The shadow stays on here, unlike in the icon widgets, because a painted row has no widget
    // that could cast it.
    paintFileExplorerKindTile(*painter, tile, row.kind, thumbnail);

    const QRectF trailing(box.right() - kRowInset - kTrailingSize, box.center().y() - kTrailingSize / 2, kTrailingSize,
                          kTrailingSize);
    switch (row.trailing) {
    case FileExplorerRow::Trailing::chevron:
        vorn::ui::paintIcon(*painter, trailing, QStringLiteral("chevron_right"), kTrailingSize, theme.muted);
        break;
    case FileExplorerRow::Trailing::emptyCircle:
        vorn::ui::paintIcon(*painter, trailing, QStringLiteral("radio_button_unchecked"), kTrailingSize - 2,
                            withOpacity(theme.muted, 0.7));
        break;
    case FileExplorerRow::Trailing::check:
        vorn::ui::paintIcon(*painter, trailing, QStringLiteral("check_circle"), kTrailingSize, theme.brand);
        break;
    }

    const double scale = textScale();
    const TextStyle name = nameStyle();
    const TextStyle detail = detailStyle();
    const double left = tile.right() + kTextGap;
    // In a row 360 wide with a 48 tile, the box runs from 4 to 356, the text starts at 78 and the
    // end mark at 320, which leaves 230. A very narrow row would make this negative, hence the
    // floor of zero.
    const double width = std::max(0.0, trailing.left() - 12 - left);
    const double nameHeight = name.lineBoxHeight(scale);
    const double detailHeight = detail.lineBoxHeight(scale);
    // Both lines are centred as one block, so they stay level with the tile when larger text makes
    // the row grow.
    const double top = box.center().y() - (nameHeight + kLineGap + detailHeight) / 2;
    const QFont nameFont = name.font(scale);
    painter->setFont(nameFont);
    painter->setPen(name.color);
    painter->drawText(QRectF(left, top, width, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(nameFont).elidedText(row.name, Qt::ElideRight, width));
    const QFont detailFont = detail.font(scale);
    painter->setFont(detailFont);
    painter->setPen(detail.color);
    painter->drawText(QRectF(left, top + nameHeight + kLineGap, width, detailHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(detailFont).elidedText(row.detail, Qt::ElideRight, width));
    painter->restore();
}

// ---- View

FileExplorerListView::FileExplorerListView(QWidget *parent) : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The chosen files live in the model. The view keeps only its current index, which the
    // keyboard moves and the focus ring shows.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row is as high as the first: the list lays out 2000 rows without asking each one.
    setUniformItemSizes(true);
    // Rows are tinted under the mouse with no button held, so the view needs moves and hover
    // events at all times.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }") + thinScrollBarStyle());
}

void FileExplorerListView::keyPressEvent(QKeyEvent *event)
{
    // With no current row these keys go to the base class like any other.
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && currentIndex().isValid()) {
        emit rowChosen(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

void FileExplorerListView::mousePressEvent(QMouseEvent *event)
{
    // indexAt gives an invalid index beside the rows, whose row is -1, so a press there or with
    // another button leaves nothing to choose.
    _pressedRow = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()).row() : -1;
    if (_pressedRow >= 0) {
        // The base class does not see the press, so the current row is moved by hand; the arrow
        // keys then go on from the clicked row.
        setCurrentIndex(model()->index(_pressedRow, 0));
    }
    event->accept();
}

void FileExplorerListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Cleared before rowChosen is emitted, since a handler may replace the entries and the old row
    // number would then mean another one. A press on row 3 released on row 4 chooses nothing.
    const int pressed = std::exchange(_pressedRow, -1);
    event->accept();
    if (event->button() == Qt::LeftButton && index.isValid() && index.row() == pressed) {
        emit rowChosen(index.row());
    }
}

void FileExplorerListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept(); // a double click is two clicks: a file chosen and let go again, or a folder opened
}

void FileExplorerListView::focusInEvent(QFocusEvent *event)
{
    // The view marks its first row whenever it gains the focus. Only Tab keeps that mark: when the focus arrives
    // with the window or after a folder opens, a mouse user would take the ring for a choice.
    const bool hadCurrent = currentIndex().isValid();
    QListView::focusInEvent(event);
    // A row that was current before the focus came is kept, whatever the reason for the focus.
    if (!hadCurrent && event->reason() != Qt::TabFocusReason && event->reason() != Qt::BacktabFocusReason) {
        setCurrentIndex({});
    }
}

} // namespace quorvel
