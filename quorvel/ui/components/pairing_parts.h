#pragma once
// The pieces the three pairing pages share: the page frame (a title bar over a scrolling column at most 460
// wide), numbered steps, the code picture with its glare, a fact row, and the large mark of a finished step.

#include <QByteArray>
#include <QPixmap>
#include <QWidget>

class QVBoxLayout;

namespace vorn::ui {
class CircularCodeGlare;
class VornText;
} // namespace vorn::ui

namespace quorvel {

/// A pairing page's frame: a back button and the title above a scrolling, centred column.
class PairingFrame : public QWidget {
    Q_OBJECT
public:
    PairingFrame(const QString &title, QWidget *parent = nullptr);

    QString title() const;
    /// Where the page puts its content, top to bottom.
    QVBoxLayout *column() const { return _column; }

signals:
    void backClicked();

private:
    vorn::ui::VornText *_title;
    QVBoxLayout *_column;
};

/// "1" in a small brand circle, then the step's text.
class NumberedStep : public QWidget {
    Q_OBJECT
public:
    NumberedStep(int number, const QString &text, QWidget *parent = nullptr);
    QString text() const;

private:
    vorn::ui::VornText *_text;
};

/// The picture of a code scaled to a square without smoothing (the dots stay sharp), the glare over it.
class CodePictureView : public QWidget {
    Q_OBJECT
public:
    explicit CodePictureView(QWidget *parent = nullptr);
    void setPicture(const QByteArray &png);
    bool hasPicture() const { return !_picture.isNull(); }
    vorn::ui::CircularCodeGlare *glare() const { return _glare; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QByteArray _png;
    QPixmap _picture;
    vorn::ui::CircularCodeGlare *_glare;
};

/// An icon, a label and a value; an empty value reads "Unknown".
class FactRow : public QWidget {
    Q_OBJECT
public:
    FactRow(const QString &icon, const QString &label, QWidget *parent = nullptr);
    void setValue(const QString &value, bool emphasised = false);
    QString value() const;

private:
    vorn::ui::VornText *_value;
};

/// Views of which one shows at a time, the switch as tall as the one shown. (A QStackedWidget is as tall as its
/// tallest page and does not pass height-for-width on, which stretches a short panel of wrapping text.)
class ViewSwitch : public QWidget {
    Q_OBJECT
public:
    explicit ViewSwitch(QWidget *parent = nullptr);
    void addView(QWidget *view);
    void setCurrentIndex(int index);
    int currentIndex() const { return _current; }

private:
    QVBoxLayout *_layout;
    QList<QWidget *> _views;
    int _current = -1;
};

/// A large icon in the success colour above a heading, a text and whatever the page adds below.
QWidget *finishedPanel(const QString &icon, const QString &heading, const QString &text, QWidget *action);

} // namespace quorvel
