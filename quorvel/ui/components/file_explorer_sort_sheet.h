#pragma once
// The file explorer's sort sheet: a modal sheet rising from the bottom of the explorer, over a scrim.

#include "quorvel/client/services/file_explorer_service.h"

#include <QWidget>

namespace vorn::ui {
class SettingsChoicePicker;
}

namespace quorvel {

class TextButton;

/// "Sort by" (Date, Name) and "Order" (Ascending, Descending), the current sort marked, and "Cancel". Picking a
/// choice marks it and reports the new sort at once; the sheet stays open. Cancel, a click on the scrim and Escape
/// close it. It covers its parent and follows its size.
class FileExplorerSortSheet : public QWidget {
    Q_OBJECT
public:
    FileExplorerSortSheet(FileExplorerSort sort, QWidget *parent);

    void setSort(FileExplorerSort sort);
    FileExplorerSort sort() const { return _sort; }
    vorn::ui::SettingsChoicePicker *fieldPicker() const { return _field; }
    vorn::ui::SettingsChoicePicker *directionPicker() const { return _direction; }
    TextButton *cancelButton() const { return _cancel; }
    /// The white sheet itself, inside the scrim.
    QWidget *sheet() const { return _sheet; }

signals:
    void sortChosen(FileExplorerSort sort);
    /// The sheet closed (it deletes itself afterwards).
    void closed();

public slots:
    void close();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeSheet();

    FileExplorerSort _sort;
    QWidget *_sheet;
    vorn::ui::SettingsChoicePicker *_field;
    vorn::ui::SettingsChoicePicker *_direction;
    TextButton *_cancel;
    bool _closed = false;
};

} // namespace quorvel
