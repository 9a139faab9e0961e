#pragma once
// The Outgoing view: the messages on their way out, newest first, each with its phase and progress, and for a
// refused one the buttons to try again or discard it.

#include "quorvel/client/services/outgoing_queue.h"

#include <QWidget>

class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace vorn::ui {
class BirdRefreshIndicator;
class EmptyState;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class MailboxController;
class TextButton;

/// The status line of an item by phase, and whether it is a warning (failed) rather than an accent.
QString outgoingStatus(const OutgoingItem &item);

/// One message of the queue.
class OutgoingTile : public QWidget {
    Q_OBJECT
public:
    explicit OutgoingTile(const OutgoingItem &item, QWidget *parent = nullptr);

    QString itemId() const { return _id; }
    QString status() const;
    /// Moves the progress bar, when the tile has one.
    void setProgress(int progress);
    /// Null unless the item is uploading or sending.
    QProgressBar *progressBar() const { return _progress; }
    /// Null unless the item failed.
    TextButton *retryButton() const { return _retry; }
    TextButton *discardButton() const { return _discard; }

signals:
    void retryRequested();
    void discardRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _id;
    vorn::ui::VornText *_status;
    QProgressBar *_progress = nullptr;
    TextButton *_retry = nullptr;
    TextButton *_discard = nullptr;
};

class OutgoingList : public QWidget {
    Q_OBJECT
public:
    explicit OutgoingList(MailboxController &mailbox, QWidget *parent = nullptr);

    QList<OutgoingTile *> tiles() const { return _tiles; }
    /// Shown when the queue is empty, else null.
    vorn::ui::EmptyState *emptyState() const { return _empty; }

private:
    void follow();
    void showProgress(const QString &id, int progress);

    MailboxController &_mailbox;
    QScrollArea *_scroller;
    QWidget *_content;
    QVBoxLayout *_rows;
    vorn::ui::BirdRefreshIndicator *_refresh;
    vorn::ui::EmptyState *_empty = nullptr;
    QList<OutgoingTile *> _tiles;
    QList<OutgoingItem> _shown;
};

} // namespace quorvel
