#pragma once
// The strip at the top of the mailbox's message list that nudges toward a newer build.

#include <QWidget>

#include <functional>

namespace vorn::ui {
class VornText;
}

namespace quorvel {

class AppUpdateController;

/// Shown only while the update controller's snapshot nudges (a latest release above the installed and the skipped
/// build); otherwise hidden, taking no space. "Not now" skips the build; a click anywhere else calls `onOpen`,
/// which opens the update screen.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    UpdateBanner(AppUpdateController &updates, std::function<void()> onOpen, QWidget *parent = nullptr);

    /// "{label} is available.", or empty while hidden.
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void follow();

    AppUpdateController &_updates;
    std::function<void()> _onOpen;
    vorn::ui::VornText *_text;
    bool _pressed = false;
};

} // namespace quorvel
