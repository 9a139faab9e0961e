#pragma once
// The form pieces the sign-in and settings pages share: labelled text fields, the filled button that turns into a
// spinner while busy, a flat text button, and the error note.

#include <QAbstractButton>
#include <QWidget>

class QLineEdit;

namespace vorn::ui {
class BirdLoader;
class VornIconButton;
class VornText;
} // namespace vorn::ui

namespace quorvel {

/// Fills `page` with the theme's page background.
void usePageBackground(QWidget *page);

/// Style sheet rules for the thin vertical scroll bar of the program's lists: a slim rounded handle in the theme's
/// colour on a transparent track, without arrows. Append it to the scrolling widget's own rules.
QString thinScrollBarStyle();

/// Whether a field holds a secret (a passphrase): its edit is then a vorn::ui::SecretField, which zeroes every
/// buffer of its text it lets go of.
enum class FieldKind { text, secret };

/// A filled text field with its label above it and an optional icon button at its end.
class TextField : public QWidget {
    Q_OBJECT
public:
    TextField(const QString &label, const QString &hint = {}, QWidget *parent = nullptr,
              FieldKind kind = FieldKind::text);

    QLineEdit *edit() const { return _edit; }
    QString text() const;
    void setText(const QString &text);
    /// Adds an icon button inside the field's end (e.g. show or hide a passphrase).
    vorn::ui::VornIconButton *addTrailingButton(const QString &icon, const QString &label);

private:
    QLineEdit *_edit;
    QWidget *_frame;
};

/// Overwrites a field's text before it goes, so a typed passphrase does not linger in the widget's buffer; the
/// field is empty afterwards. A vorn::ui::SecretField zeroes the very buffer it held.
void wipeField(QLineEdit *field);

/// The filled button; while busy it is disabled and shows an 18-wide bird loader instead of its text.
class FilledButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FilledButton(const QString &text, QWidget *parent = nullptr);

    /// An icon (a Material icon name) before the text; "" for none.
    void setLeadingIcon(const QString &icon);

    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool _busy = false;
    QString _icon;
    vorn::ui::BirdLoader *_spinner;
};

/// A button with a stroke border on the panel's ground and a leading icon in a colour of its own (a picked code
/// turns the scanner icon into a green check).
class OutlinedIconButton : public QAbstractButton {
    Q_OBJECT
public:
    OutlinedIconButton(const QString &text, const QString &icon, QWidget *parent = nullptr);
    /// Changes text, icon and the icon's colour together (an invalid colour draws the icon in the brand colour).
    void setContent(const QString &text, const QString &icon, const QColor &iconColor = {});
    QString iconName() const { return _icon; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _icon;
    QColor _iconColor;
};

/// A flat text button in the brand colour, with an optional leading icon (a Material icon name).
class TextButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TextButton(const QString &text, const QString &icon = {}, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _icon;
};

/// A rounded box on a pale red ground with an error icon and the message in the error colour, wrapping.
class ErrorNote : public QWidget {
    Q_OBJECT
public:
    explicit ErrorNote(QWidget *parent = nullptr);
    void setMessage(const QString &message);
    QString message() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    vorn::ui::VornText *_text;
};

} // namespace quorvel
