#pragma once
// The illustrated message a screen shows when it has nothing to list.

#include <QMargins>
#include <QWidget>

namespace vorn::ui {

class VornText;

/// A centred column: a round figure holding `icon` (with an optional small badge icon), the title and an optional
/// message. Icons are icon-font ligature names; an empty badge icon or message leaves that part out.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString &icon, const QString &title, const QString &message = {},
               const QString &badgeIcon = {}, QWidget *parent = nullptr);

    /// Default 28 horizontal and 48 vertical.
    void setPadding(const QMargins &padding);

    VornText *titleText() const { return _title; }
    /// Null when no message was given.
    VornText *messageText() const { return _message; }
    QWidget *figure() const { return _figure; }

private:
    QWidget *_figure = nullptr;
    VornText *_title = nullptr;
    VornText *_message = nullptr;
};

} // namespace vorn::ui
