/*
 * Builds three parts of a message's header from data that is already parsed: the sender,
 * recipients and date, the result of the sender checks, and a single hint line. Each widget lays
 * itself out in its constructor and has no setter, so another message needs new widgets. Only
 * AuthSummary keeps state of its own, the pass flag that paintEvent() needs to pick the colours of
 * the box.
 */
#include "quorvel/ui/components/message_header_parts.h"

#include "quorvel/client/platform/date_format.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornIcon;
using vorn::ui::VornText;
using vorn::ui::VornTheme;
using vorn::ui::withOpacity;

namespace {

/// The full date and 24-hour time of a message, as "Mar 4, 2025 09:41".
QString messageDate(const QDateTime &when)
{
    return formatSkeleton(when, QStringLiteral("yMMMd")) + u' ' + formatSkeleton(when, QStringLiteral("Hm"));
}

// An empty list gives an empty string, so a message without recipients shows just "To ".
QString addressList(const QList<MailAddress> &addresses)
{
    QStringList shown;
    for (const MailAddress &address : addresses) {
        shown.append(address.display());
    }
    return shown.join(QStringLiteral(", "));
}

} // namespace

MessageSenderRow::MessageSenderRow(const ParsedMessage &parsed, const MailEntry &entry, QWidget *parent)
    : QWidget(parent)
{
    const auto &theme = VornTheme::light();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);

    // The listed entry supplies the sender only when the message has no From; otherwise the first
    // From address wins and further ones are not shown.
    QString sender = entry.displayFrom();
    QString senderAddress;
    if (!parsed.from.isEmpty()) {
        const MailAddress &first = parsed.from.first();
        sender = first.name.isEmpty() ? first.address : first.name;
        // Without a name the address already stands in the bold line, so it is not repeated below.
        if (!first.name.isEmpty()) {
            senderAddress = first.address;
        }
    }
    auto *senderText = new VornText(sender, theme.text.titleMedium.withColor(theme.ink).withWeight(700), this);
    senderText->setObjectName(QStringLiteral("messageSender"));
    column->addWidget(senderText);
    if (!senderAddress.isEmpty()) {
        auto *address = new VornText(senderAddress, theme.text.bodySmall.withColor(theme.muted), this);
        address->setObjectName(QStringLiteral("messageSenderAddress"));
        column->addWidget(address);
    }
    auto *gap = new QWidget(this);
    gap->setFixedHeight(4);
    column->addWidget(gap);
    QString recipients = QStringLiteral("To ") + addressList(parsed.to);
    // With two recipients and one copy the line reads "To A, B · Cc C"; without copies the Cc part
    // is left out.
    if (!parsed.cc.isEmpty()) {
        recipients += QStringLiteral(" · Cc ") + addressList(parsed.cc);
    }
    auto *recipientsText = new VornText(recipients, theme.text.bodySmall.withColor(theme.muted), this);
    recipientsText->setObjectName(QStringLiteral("messageRecipients"));
    column->addWidget(recipientsText);
    row->addLayout(column, 1);

    const QDateTime when = parsed.date ? *parsed.date : entry.date();
    auto *date = new VornText(messageDate(when), theme.text.bodySmall.withColor(theme.muted), this);
    date->setObjectName(QStringLiteral("messageDate"));
    date->setHorizontalAlignment(Qt::AlignRight);
    row->addWidget(date, 0, Qt::AlignTop);
}

AuthSummary::AuthSummary(const AuthResults &auth, QWidget *parent)
    : QWidget(parent), _passed(auth.fullyAuthenticated())
{
    const auto &theme = VornTheme::light();
    // The three results go into one arg() call, which fills the placeholders in a single pass, so
    // a percent sign inside a result is not taken for a placeholder.
    const QString text =
        _passed ? QStringLiteral("The sender's domain confirmed this message. SPF, DKIM and DMARC all passed.")
                : QStringLiteral("Sender checks: SPF %1, DKIM %2, DMARC %3. Treat requests in this message with "
                                 "suspicion.")
                      .arg(auth.spf, auth.dkim, auth.dmarc);
    const QColor accent = _passed ? theme.secondary : theme.teamBadge.label.color;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    auto *icon = new VornIcon(_passed ? QStringLiteral("verified_user") : QStringLiteral("gpp_maybe"), 20,
                              _passed ? theme.secondary.darker(140) : accent, this);
    icon->setFixedSize(20, 20);
    auto *shown = new VornText(text, theme.text.bodySmall.withColor(theme.ink).withLineHeight(1.4), this);
    shown->setObjectName(QStringLiteral("authSummaryText"));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(shown, 1);
}

void AuthSummary::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The pen is 1 wide and centred on the path, so half a pixel of inset puts the whole border
    // inside the widget: at width 200 the path runs from 0.5 to 199.5 and the stroke covers 0 to
    // 200. Without it the outer half of the line would be clipped.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    if (_passed) {
        painter.fillPath(box, withOpacity(theme.secondary, 0.14));
        // Stroked after the fill, which reaches to the middle of the border line and would
        // otherwise tint it.
        painter.strokePath(box, QPen(withOpacity(theme.secondary, 0.45), 1));
    } else {
        painter.fillPath(box, theme.teamBadge.background);
        painter.strokePath(box, QPen(theme.teamBadge.border, 1));
    }
}

PhishingLine::PhishingLine(const QString &text, QWidget *parent) : QWidget(parent)
{
    const auto &theme = VornTheme::light();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(8);
    auto *icon = new VornIcon(QStringLiteral("info"), 16, theme.teamBadge.label.color, this);
    icon->setFixedSize(16, 16);
    auto *shown = new VornText(text, theme.text.bodySmall.withColor(theme.ink).withLineHeight(1.4), this);
    shown->setObjectName(QStringLiteral("phishingLineText"));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(shown, 1);
    // The text sits in a child widget, so the row itself is given the same words for assistive
    // tools.
    setAccessibleName(text);
}

} // namespace quorvel
