#pragma once
// Elements of pages built as lists of settings-like rows: page frame, soft background, gradient surfaces, rows and
// tinted icon badges.

#include <QColor>
#include <QList>
#include <QMargins>
#include <QWidget>

#include <optional>

namespace vorn::ui {

class VornIconButton;
class VornText;

/// A pastel background and the icon colour that goes with it.
struct PastelPair {
    QColor pastel;
    QColor icon;
};
inline constexpr int kPastelPairCount = 5;
/// The pair at `index` (0..4; other values wrap).
PastelPair settingsPastelPair(int index);
/// A stable index (0..4) for a seed text: equal texts always give the same index, in every run.
int settingsPastelIndex(const QString &seed);

/// Minimum height of a settings row: 72 without a subtitle, 88 with one, times the text scale.
double settingsListTileMinHeight(bool hasSubtitle, double textScale);

/// A 46 × 46 rounded badge holding `icon` on a pastel picked from `seed`; `iconColor` overrides the pair's colour.
QWidget *settingsPastelIcon(const QString &icon, const QString &seed, std::optional<QColor> iconColor = std::nullopt,
                            QWidget *parent = nullptr);

/// The page background: a soft radial glow from beyond the top-left corner. Takes no input.
class SettingsAmbientBackground : public QWidget {
    Q_OBJECT
public:
    explicit SettingsAmbientBackground(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

/// A page with a transparent app bar (back button, title, actions) over the ambient background, and the page's
/// scrolling list below the bar.
class SettingsPageScaffold : public QWidget {
    Q_OBJECT
public:
    SettingsPageScaffold(const QString &title, QList<QWidget *> actions, QWidget *body, QWidget *parent = nullptr);

    QWidget *body() const { return _body; }
    VornIconButton *backButton() const { return _back; }
    QString title() const;

signals:
    /// The back button was pressed: the owner closes the page if it can be closed.
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsAmbientBackground *_background;
    QWidget *_bar;
    VornText *_title;
    VornIconButton *_back;
    QWidget *_body;
};

/// A rounded surface with a diagonal gradient, a stroke border and a soft brand-tinted shadow, holding one child
/// inside `padding`.
class SettingsSurface : public QWidget {
    Q_OBJECT
public:
    SettingsSurface(QWidget *child, const QMargins &padding, double radius, QWidget *parent = nullptr);
    double radius() const { return _radius; }

protected:
    /// For the card: the same surface with its own gradient stops.
    SettingsSurface(double radius, QList<QColor> gradient, QWidget *parent);
    void paintEvent(QPaintEvent *event) override;

private:
    double _radius;
    QList<QColor> _gradient;
};

/// A column of rows on a settings surface (corner radius 24). Dividers between rows are added with addDivider().
class SettingsCard : public SettingsSurface {
    Q_OBJECT
public:
    explicit SettingsCard(QList<QWidget *> rows = {}, QWidget *parent = nullptr);
    void addRow(QWidget *row);
    /// A 1-wide divider in brand at 10 %.
    void addDivider();
};

/// A settings row: leading element, title, optional subtitle (two lines at most, in a box exactly two lines high)
/// and optional trailing button. At least 72 high without a subtitle and 88 with one, times the text scale.
class SettingsListTile : public QWidget {
    Q_OBJECT
public:
    /// `leading` and `trailing` may be null; an empty subtitle leaves it out.
    SettingsListTile(QWidget *leading, const QString &title, const QString &subtitle = {}, QWidget *trailing = nullptr,
                     QWidget *parent = nullptr);
    /// With a title element of the caller's own.
    SettingsListTile(QWidget *leading, QWidget *title, const QString &subtitle = {}, QWidget *trailing = nullptr,
                     QWidget *parent = nullptr);

    /// Null when no subtitle was given.
    VornText *subtitleText() const { return _subtitle; }

private:
    void applyMinimumHeight();
    VornText *_subtitle = nullptr;
};

/// An icon in the settings rows' colour (muted) for a row's leading element.
QWidget *settingsRowIcon(const QString &icon, QWidget *parent = nullptr);

} // namespace vorn::ui
