/*
 * Paints a rounded strip with a cloud-off icon and one line of text built from a count of waiting
 * messages. The constructor and later updates both go through setCount(), which keeps the
 * accessible name equal to the text on screen.
 */
#include "quorvel/ui/components/offline_banner.h"

#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QPainter>

namespace quorvel {

using vorn::ui::VornTheme;

OfflineBanner::OfflineBanner(qint64 count, QWidget *parent) : QWidget(parent)
{
    const auto &theme = VornTheme::light();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    row->addWidget(new vorn::ui::VornIcon(QStringLiteral("cloud_off"), 18, theme.muted, this), 0, Qt::AlignTop);
    _text = new vorn::ui::VornText(QString(), theme.text.bodySmall.withSize(13).withColor(theme.ink), this);
    row->addWidget(_text, 1);
    // Comes after `_text` is created, because setCount() writes to that label at once.
    setCount(count);
}

QString OfflineBanner::textFor(qint64 count)
{
    if (count < 1) {
        return QStringLiteral("Offline. Showing mail stored on this device.");
    }
    // The plural ending is filled in separately: 1 gives "1 message will send", 3 gives "3
    // messages will send".
    return QStringLiteral("Offline. %1 message%2 will send when you are back.").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

void OfflineBanner::setCount(qint64 count)
{
    _text->setText(textFor(count));
    setAccessibleName(_text->text());
}

QString OfflineBanner::text() const { return _text->text(); }

void OfflineBanner::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.stroke, 1));
    painter.setBrush(theme.scheme.surfaceContainer);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

} // namespace quorvel
