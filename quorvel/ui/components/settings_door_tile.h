#pragma once
// One door of the settings page: a white rounded tile with an icon, a title and a muted text; the whole tile
// reacts to a click, and to Enter or Space when it has the keyboard.

#include <QAbstractButton>

namespace vorn::ui {
class VornIcon;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class SettingsDoorTile : public QAbstractButton {
    Q_OBJECT
public:
    /// A destructive tile draws its icon and title in the error colour.
    SettingsDoorTile(const QString &icon, const QString &title, const QString &text, bool destructive = false,
                 QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    QString tileText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    vorn::ui::VornIcon *_icon;
    vorn::ui::VornText *_title;
    vorn::ui::VornText *_text;
};

} // namespace quorvel
