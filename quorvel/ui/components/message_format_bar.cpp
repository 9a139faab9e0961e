/*
 * Lets the reader flip between two states, each with a button label and a notice. The constructor
 * checks the HTML for remote images once; each click then inverts _showFormatted and calls
 * refresh(), which rewrites both texts from the two flags.
 */
#include "quorvel/ui/components/message_format_bar.h"

#include "quorvel/mail_format/html_text.h"
#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

MessageFormatBar::MessageFormatBar(const QString &html, QWidget *parent)
    : QWidget(parent), _remoteImages(htmlHasRemoteImages(html))
{
    const auto &theme = VornTheme::light();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    _button = new TextButton(QString(), QString(), this);
    _button->setObjectName(QStringLiteral("messageFormatButton"));
    connect(_button, &QAbstractButton::clicked, this, [this] {
        _showFormatted = !_showFormatted;
        refresh();
    });
    _notice = new VornText(QString(), theme.text.bodySmall.withColor(theme.muted), this);
    _notice->setObjectName(QStringLiteral("messageFormatNotice"));
    row->addWidget(_button, 0, Qt::AlignVCenter);
    row->addWidget(_notice, 1, Qt::AlignVCenter);
    // Both child widgets must exist by now, as refresh() writes to each.
    refresh();
}

// The button names the version a click would switch to, while the notice describes the current
// one.
void MessageFormatBar::refresh()
{
    if (_showFormatted) {
        _button->setText(QStringLiteral("Show plain text"));
        _notice->setText(_remoteImages ? QStringLiteral("Images from other sites stay off until you load them — "
                                                        "they can tell the sender you opened this.")
                                       : QStringLiteral("Formatted mail runs without scripts."));
    } else {
        _button->setText(QStringLiteral("Show formatted"));
        _notice->setText(QStringLiteral("Plain text."));
    }
    // The new label can need another width, so the layout is asked to measure the button again.
    _button->updateGeometry();
}

} // namespace quorvel
