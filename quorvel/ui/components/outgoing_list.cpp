/*
 * Shows the outgoing queue as a column of tiles and hands their retry and discard clicks back to
 * the queue. Two signals drive the list: `changed` runs follow(), which rebuilds the tiles when an
 * id, phase or error differs from the last copy shown, and `progressChanged` runs showProgress(),
 * which moves a bar in place. A tile picks its status line, bar and buttons once, at construction,
 * so a new phase needs a new tile. `_tiles` and `_shown` hold the same items at the same index.
 */
#include "quorvel/ui/components/outgoing_list.h"

#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/bird_refresh_indicator.h"
#include "vorn_ui/src/empty_state.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornTheme;

QString outgoingStatus(const OutgoingItem &item)
{
    switch (item.phase) {
    case OutgoingPhase::uploading: return QStringLiteral("Uploading attachments…");
    case OutgoingPhase::sending: return QStringLiteral("Sending…");
    case OutgoingPhase::queued: return QStringLiteral("Waiting for a connection");
    case OutgoingPhase::failed:
        // The queue's own error text wins; a missing or empty one falls back to the general
        // wording, so a failed tile does not end up with a blank status.
        return item.error && !item.error->isEmpty() ? *item.error : QStringLiteral("Could not send");
    }
    // Reached only by a phase value that has no case above; the status line is then empty.
    return {};
}

OutgoingTile::OutgoingTile(const OutgoingItem &item, QWidget *parent) : QWidget(parent), _id(item.id)
{
    const auto &theme = VornTheme::light();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(4);

    auto *subject = new vorn::ui::VornText(item.subjectText,
                                           theme.text.titleSmall.withWeight(700).withColor(theme.ink), this);
    subject->setMaxLines(1);
    column->addWidget(subject);
    auto *recipients = new vorn::ui::VornText(item.recipientsText, theme.text.bodySmall.withColor(theme.muted), this);
    recipients->setMaxLines(1);
    column->addWidget(recipients);
    column->addSpacing(4);

    const bool failed = item.phase == OutgoingPhase::failed;
    _status = new vorn::ui::VornText(outgoingStatus(item), theme.text.labelMedium.withSize(12.5).withLetterSpacing(0)
                                                               .withColor(failed ? theme.scheme.error : theme.brand),
                                     this);
    column->addWidget(_status);

    if (item.phase == OutgoingPhase::uploading || item.phase == OutgoingPhase::sending) {
        _progress = new QProgressBar(this);
        _progress->setTextVisible(false);
        _progress->setFixedHeight(4);
        // A tile can be built while its item is already part way, so the bar starts from the
        // item's figure instead of waiting for the next progress signal.
        setProgress(item.progress);
        _progress->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 2px; background: %1; }"
                                                "QProgressBar::chunk { border-radius: 2px; background: %2; }")
                                     .arg(theme.scheme.surfaceContainerHighest.name(), theme.brand.name()));
        column->addSpacing(4);
        column->addWidget(_progress);
    }
    if (failed) {
        auto *buttons = new QHBoxLayout;
        buttons->setContentsMargins(0, 4, 0, 0);
        buttons->setSpacing(4);
        _retry = new TextButton(QStringLiteral("Try again"), QStringLiteral("refresh"), this);
        _discard = new TextButton(QStringLiteral("Discard"), QStringLiteral("delete_outline"), this);
        buttons->addWidget(_retry);
        buttons->addWidget(_discard);
        buttons->addStretch(1);
        column->addLayout(buttons);
        // The tile only passes the clicks on as its own signals; OutgoingList ties them to the
        // queue and the item.
        connect(_retry, &QAbstractButton::clicked, this, &OutgoingTile::retryRequested);
        connect(_discard, &QAbstractButton::clicked, this, &OutgoingTile::discardRequested);
    }
}

QString OutgoingTile::status() const { return _status->text(); }

void OutgoingTile::setProgress(int progress)
{
    // Queued and failed tiles have no bar, so progress that reaches them changes nothing.
    if (_progress == nullptr) {
        return;
    }
    // Below 1 % the bar runs without a figure: the upload has started but says nothing yet.
    if (progress >= 1) {
        // The range is set each time because the bar may still be in its busy state of 0 to 0. A
        // progress of 45 then fills 45 of 100; QProgressBar ignores a value above 100.
        _progress->setRange(0, 100);
        _progress->setValue(progress);
    } else {
        _progress->setRange(0, 0);
    }
}

void OutgoingTile::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.stroke, 1));
    painter.setBrush(theme.panel);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

OutgoingList::OutgoingList(MailboxController &mailbox, QWidget *parent) : QWidget(parent), _mailbox(mailbox)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    _scroller = new QScrollArea;
    _scroller->setFrameShape(QFrame::NoFrame);
    _scroller->setWidgetResizable(true);
    _scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _scroller->viewport()->setAutoFillBackground(false);
    _content = new QWidget;
    _content->setAutoFillBackground(false);
    _rows = new QVBoxLayout(_content);
    _rows->setContentsMargins(16, 0, 16, 16);
    _rows->setSpacing(10);
    _scroller->setWidget(_content);
    // The refresh callback captures this pointer instead of the list itself, so it depends on the
    // controller's lifetime alone.
    MailboxController *controller = &_mailbox;
    _refresh = new vorn::ui::BirdRefreshIndicator(_scroller, [controller] { return controller->refresh(); }, this);
    column->addWidget(_refresh);
    connect(&_mailbox.outgoing(), &OutgoingQueue::changed, this, &OutgoingList::follow);
    connect(&_mailbox.outgoing(), &OutgoingQueue::progressChanged, this, &OutgoingList::showProgress);
    // Fills the list with what is already queued, since the signals only report later changes. It
    // needs `_rows` and `_content`, so it stays after their creation.
    follow();
}

void OutgoingList::showProgress(const QString &id, int progress)
{
    // Progress repaints its own tile only; the list is rebuilt when what it shows changes.
    for (qsizetype i = 0; i < _tiles.size(); ++i) {
        if (_tiles[i]->itemId() == id) {
            _tiles[i]->setProgress(progress);
            // The index found in `_tiles` is valid for `_shown` too, because follow() fills both
            // from the same items in the same order.
            _shown[i].progress = progress;
        }
    }
}

void OutgoingList::follow()
{
    const QList<OutgoingItem> items = _mailbox.outgoing().items();
    const bool same = items.size() == _shown.size() &&
                      std::equal(items.begin(), items.end(), _shown.begin(), [](const auto &a, const auto &b) {
                          // Progress is left out on purpose of this test: were it compared, a step
                          // from 40 to 41 could replace every tile instead of moving one bar.
                          return a.id == b.id && a.phase == b.phase && a.error == b.error;
                      });
    // On the first call with an empty queue both lists are empty and so count as the same, yet
    // nothing has been built. The second half of the test lets that call through to create the
    // empty state.
    if (same && (_empty != nullptr || !_tiles.isEmpty())) {
        return;
    }
    _shown = items;
    // The queue is a handful of items: rebuilding its tiles is cheaper than keeping them in step.
    // A tile's own button may be mid-click (this runs inside "Try again"), so old tiles go once it returns.
    while (QLayoutItem *row = _rows->takeAt(0)) {
        if (QWidget *widget = row->widget()) {
            // deleteLater() leaves the widget alive until control returns to the event loop, so it
            // is hidden now to keep it from showing among the new rows.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it does not delete its widget. The
        // closing stretch is an item without a widget, so this is all it needs.
        delete row;
    }
    // Drops the pointers to widgets that are about to be deleted, so neither showProgress() nor
    // the accessors can reach them.
    _tiles.clear();
    _empty = nullptr;
    if (items.isEmpty()) {
        _empty = new vorn::ui::EmptyState(
            QStringLiteral("outbox"), QStringLiteral("Nothing waiting to send"),
            QStringLiteral("Mail you send with large files waits here until the upload finishes."), {}, _content);
        _rows->addWidget(_empty, 1);
        return;
    }
    for (const OutgoingItem &item : items) {
        auto *tile = new OutgoingTile(item, _content);
        OutgoingQueue *queue = &_mailbox.outgoing();
        // The tile may be gone by the time the queue answers; the queue finds the item again by its id.
        connect(tile, &OutgoingTile::retryRequested, this, [queue, item] { queue->retry(item); });
        connect(tile, &OutgoingTile::discardRequested, this, [queue, item] { queue->discard(item); });
        _rows->addWidget(tile);
        _tiles.append(tile);
    }
    // Takes up the spare height below the last tile, so a short list stays at the top.
    _rows->addStretch(1);
}

} // namespace quorvel
