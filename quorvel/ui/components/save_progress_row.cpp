/*
 * Shows a running save by polling: a timer reads the shared progress object, and the Cancel button
 * writes a flag into the same object, so the save never calls into this widget. follow() starts
 * the polling and may be called again for another save. The row does not notice by itself that a
 * save ended; its owner has to call stop().
 */
#include "quorvel/ui/components/save_progress_row.h"

#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/format_bytes.h"
#include "quorvel/ui/components/update_progress_bar.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

SaveProgressRow::SaveProgressRow(const QColor &textColor, QWidget *parent)
    : QWidget(parent), _timer(new QTimer(this))
{
    const auto &theme = VornTheme::light();
    setObjectName(QStringLiteral("saveProgress"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 4, 0);
    row->setSpacing(8);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    _text = new VornText(QString(), theme.text.bodySmall.withColor(textColor), this);
    _text->setObjectName(QStringLiteral("saveProgressText"));
    _text->setMaxLines(1);
    _bar = new UpdateProgressBar(this);
    _bar->setAccessibleName(QStringLiteral("Save progress"));
    column->addWidget(_text);
    column->addWidget(_bar);
    row->addLayout(column, 1);
    _cancel = new TextButton(QStringLiteral("Cancel"), QString(), this);
    _cancel->setObjectName(QStringLiteral("saveCancel"));
    _cancel->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(_cancel, 0, Qt::AlignVCenter);
    connect(_cancel, &QAbstractButton::clicked, this, [this] {
        if (_progress) {
            // This is only a request, so the row stays up until stop(), with the button off
            // against a second click.
            _progress->cancelRequested.store(true);
            _cancel->setEnabled(false);
            _text->setText(QStringLiteral("Cancelling…"));
        }
    });
    _timer->setInterval(kRefreshMs);
    connect(_timer, &QTimer::timeout, this, &SaveProgressRow::refresh);
    hide();
}

void SaveProgressRow::follow(std::shared_ptr<SaveProgress> progress, qint64 total)
{
    _progress = std::move(progress);
    _total = total;
    _cancel->setEnabled(true);
    // Read once before showing, so the row doesn't open with the text of the save before it.
    refresh();
    _timer->start();
    show();
}

void SaveProgressRow::stop()
{
    _timer->stop();
    _progress.reset();
    hide();
}

void SaveProgressRow::refresh()
{
    // After a cancel the text is left alone, or the next tick would overwrite "Cancelling…".
    if (!_progress || _progress->cancelRequested.load()) {
        return;
    }
    const qint64 written = _progress->written.load();
    // An unknown or zero total keeps the bar empty instead of dividing by zero; 10 MB of 40 MB
    // gives 0.25.
    _bar->setValue(_total > 0 ? double(written) / double(_total) : 0.0);
    _text->setText(QStringLiteral("Saving… %1 of %2").arg(formatBytes(written), formatBytes(_total)));
}

} // namespace quorvel
