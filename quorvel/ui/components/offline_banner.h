#pragma once
// The line above the message list while the service cannot be reached.

#include <QWidget>

namespace vorn::ui {
class VornText;
}

namespace quorvel {

/// A cloud-off icon and what offline means for the mail: stored mail is shown, and `count` messages wait to go.
class OfflineBanner : public QWidget {
    Q_OBJECT
public:
    explicit OfflineBanner(qint64 count = 0, QWidget *parent = nullptr);

    void setCount(qint64 count);
    QString text() const;
    /// The banner's text for `count` waiting messages.
    static QString textFor(qint64 count);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    vorn::ui::VornText *_text;
};

} // namespace quorvel
