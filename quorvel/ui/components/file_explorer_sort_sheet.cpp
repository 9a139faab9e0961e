/*
 * Shows a panel at the bottom of its parent, over a scrim, for picking a sort field and a
 * direction. The constructor builds the panel, covers the parent, shows itself and takes the
 * focus. A pick in either row updates the stored sort and emits sortChosen while the sheet stays
 * open. Cancel, Escape and a press on the scrim all lead to close(), which announces the end once,
 * after which the widget deletes itself.
 */
#include "quorvel/ui/components/file_explorer_sort_sheet.h"

#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/settings_choice_picker.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

using vorn::ui::SettingsChoice;
using vorn::ui::SettingsChoicePicker;
using vorn::ui::VornText;
using vorn::ui::VornTheme;

namespace {

/// The white sheet: top corners rounded, the bottom flush with the window.
class SheetSurface : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &theme = VornTheme::light();
        const double radius = theme.bottomSheet.topRadius;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Only the top corners are rounded: the shape runs on below the bottom edge, which cuts it.
        QPainterPath shape;
        // With a radius of 28 and a sheet 300 high, the shape is 328 high, so its lower curves
        // begin right at the clipped edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, radius), radius, radius);
        painter.setClipRect(rect());
        painter.fillPath(shape, theme.bottomSheet.color);
    }
};

VornText *sectionLabel(const QString &text, QWidget *parent)
{
    const auto &theme = VornTheme::light();
    return new VornText(text, theme.text.labelLarge.withColor(theme.muted).withWeight(600), parent);
}

} // namespace

// `parent` must not be null: its size is read and an event filter is installed on it.
FileExplorerSortSheet::FileExplorerSortSheet(FileExplorerSort sort, QWidget *parent) : QWidget(parent), _sort(sort)
{
    const auto &theme = VornTheme::light();
    // Closing also deletes the object, so a pointer to the sheet must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    _sheet = new SheetSurface(this);
    _sheet->setAccessibleName(QStringLiteral("Sort"));
    auto *column = new QVBoxLayout(_sheet);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(10);
    auto *title = new VornText(QStringLiteral("Sort"), theme.dialog.title, _sheet);
    column->addWidget(title);
    column->addSpacing(4);
    column->addWidget(sectionLabel(QStringLiteral("Sort by"), _sheet));
    // Enum values travel as plain ints: setSort selects by int, and the handlers below cast the
    // int back.
    _field = new SettingsChoicePicker(
        {SettingsChoice{QVariant::fromValue(int(FileExplorerSortField::date)), QStringLiteral("Date"),
                        QStringLiteral("calendar_today")},
         SettingsChoice{QVariant::fromValue(int(FileExplorerSortField::name)), QStringLiteral("Name"),
                        QStringLiteral("sort_by_alpha")}},
        {}, _sheet);
    column->addWidget(_field);
    column->addSpacing(6);
    column->addWidget(sectionLabel(QStringLiteral("Order"), _sheet));
    _direction = new SettingsChoicePicker(
        {SettingsChoice{QVariant::fromValue(int(FileExplorerSortDirection::ascending)), QStringLiteral("Ascending"),
                        QStringLiteral("arrow_upward")},
         SettingsChoice{QVariant::fromValue(int(FileExplorerSortDirection::descending)), QStringLiteral("Descending"),
                        QStringLiteral("arrow_downward")}},
        {}, _sheet);
    column->addWidget(_direction);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    _cancel = new TextButton(QStringLiteral("Cancel"), {}, _sheet);
    actions->addWidget(_cancel);
    column->addSpacing(4);
    column->addLayout(actions);

    // Only the field is replaced; the direction carries over, so Date picked under name,
    // descending gives date, descending. The sort is stored first, so the signal carries the new
    // value.
    connect(_field, &SettingsChoicePicker::chosen, this, [this](const QVariant &value) {
        setSort(_sort.copyWith(FileExplorerSortField(value.toInt())));
        emit sortChosen(_sort);
    });
    connect(_direction, &SettingsChoicePicker::chosen, this, [this](const QVariant &value) {
        // The empty optional stands for the field and leaves it as it was.
        setSort(_sort.copyWith(std::nullopt, FileExplorerSortDirection(value.toInt())));
        emit sortChosen(_sort);
    });
    connect(_cancel, &QAbstractButton::clicked, this, &FileExplorerSortSheet::close);
    // Has to come after both pickers exist, since it sets the selected value of each. Until here
    // they have none.
    setSort(sort);

    // No layout sizes this overlay, so it watches the parent's resizes to go on covering it.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    raise();
    show();
    // The sheet takes the keyboard: Tab walks its choices, Escape closes it.
    setFocus(Qt::PopupFocusReason);
}

// Stores the sort and marks it in both pickers. sortChosen is emitted by the picker handlers, not
// here.
void FileExplorerSortSheet::setSort(FileExplorerSort sort)
{
    _sort = sort;
    _field->setSelectedValue(int(sort.field));
    _direction->setSelectedValue(int(sort.direction));
}

void FileExplorerSortSheet::close()
{
    // Several ways lead here, and the flag keeps closed() from being sent twice. It is set before
    // the signal, so a handler that calls close() again returns at once.
    if (_closed) {
        return;
    }
    _closed = true;
    emit closed();
    QWidget::close();
}

bool FileExplorerSortSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The parent's events are only observed; the base result lets them go on to the parent.
    return QWidget::eventFilter(watched, event);
}

void FileExplorerSortSheet::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.fillRect(rect(), vorn::ui::withOpacity(theme.ink, theme.fileExplorer.scrimOpacity));
}

void FileExplorerSortSheet::mousePressEvent(QMouseEvent *event)
{
    if (!_sheet->geometry().contains(event->position().toPoint())) {
        close();
    }
    // Accepted on the scrim as well as on the sheet, so that a press does not travel on to the
    // parent.
    event->accept();
}

void FileExplorerSortSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FileExplorerSortSheet::resizeEvent(QResizeEvent *)
{
    placeSheet();
}

void FileExplorerSortSheet::placeSheet()
{
    const double maxWidth = VornTheme::light().fileExplorer.sheetMaxWidth;
    // In a window 900 wide with a maximum of 640, the sheet is 640 wide and starts at 130.
    const int width = std::min(this->width(), int(maxWidth));
    // heightForWidth gives no positive value when nothing in the layout depends on the width; the
    // size hint is used then. A window lower than the sheet caps its height, which puts its top at
    // 0.
    const int height = std::min(this->height(), _sheet->layout()->heightForWidth(width) > 0
                                                    ? _sheet->layout()->heightForWidth(width)
                                                    : _sheet->sizeHint().height());
    _sheet->setGeometry((this->width() - width) / 2, this->height() - height, width, height);
}

} // namespace quorvel
