#pragma once
// A grid of choice tiles; tapping one reports its value to the owner, who decides the selection.

#include <QAbstractButton>
#include <QList>
#include <QVariant>
#include <QWidget>

class QVariantAnimation;

namespace vorn::ui {

class ShadowCaster;

struct SettingsChoice {
    QVariant value;
    QString label;
    QString icon; // icon-font ligature name
};

/// Columns and tile width of the grid.
struct ChoiceGrid {
    int columns = 1;
    double tileWidth = 0;
};
/// The width the picker lays out in: `offered`, or `screenWidth` when `offered` is not a positive finite number.
double choicePickerWidth(double offered, double screenWidth);
/// 2 columns for 4 or more choices or a width below 320, otherwise one per choice (at least 1); tiles 8 apart.
ChoiceGrid choicePickerGrid(int choiceCount, double width);
/// Height of the grid: rows of 56 with 8 between them (0 for no choices).
double choicePickerHeight(int choiceCount, int columns);

/// One tile. Announced as a button with its label; its checked state is the selection the picker was given, and
/// clicking it does not change that.
class SettingsChoiceTile : public QAbstractButton {
    Q_OBJECT
public:
    SettingsChoiceTile(const SettingsChoice &choice, QWidget *parent = nullptr);
    const SettingsChoice &choice() const { return _choice; }
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void nextCheckState() override {}

private:
    SettingsChoice _choice;
    QVariantAnimation *_ripple;
    ShadowCaster *_shadow;
    QPointF _rippleCentre;
};

class SettingsChoicePicker : public QWidget {
    Q_OBJECT
public:
    explicit SettingsChoicePicker(QList<SettingsChoice> choices, QVariant selected = {}, QWidget *parent = nullptr);

    void setSelectedValue(const QVariant &value);
    QVariant selectedValue() const { return _selected; }
    QList<SettingsChoiceTile *> tiles() const { return _tiles; }
    ChoiceGrid grid() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    /// A tile was tapped.
    void chosen(const QVariant &value);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutTiles();
    double screenWidth() const;

    QList<SettingsChoice> _choices;
    QList<SettingsChoiceTile *> _tiles;
    QVariant _selected;
};

} // namespace vorn::ui
