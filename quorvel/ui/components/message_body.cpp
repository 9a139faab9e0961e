#include "quorvel/ui/components/message_body.h"

#include "quorvel/client/services/link_hosts.h"
#include "quorvel/ui/components/mail_body_text.h"
#include "vorn_ui/src/theme.h"

#include <cmath>

namespace quorvel {

using vorn::ui::VornTheme;

MessageBodyPresentation presentMessageBody(const QString &text, const QString &primaryLink)
{
    const auto &theme = VornTheme::light();
    const bool empty = text.trimmed().isEmpty();
    MessageBodyPresentation shown;
    shown.shownText = empty ? QStringLiteral("(This message has no text.)") : text;

    const QString linkStyle = QStringLiteral("color:%1; font-weight:700; text-decoration:none;")
                                  .arg(theme.brand.name());
    const QString hostStyle = QStringLiteral("color:%1;").arg(theme.muted.name());
    const QString warningStyle = QStringLiteral("color:%1; font-weight:600;").arg(theme.scheme.error.name());
    const QList<BodySpan> spans = mailBodySpans(shown.shownText, empty ? QString() : primaryLink);
    for (qsizetype i = 0; i < spans.size(); ++i) {
        const BodySpan &span = spans.at(i);
        if (!span.isLink()) {
            // Line breaks as <br>: inside one block every line keeps the text's line height, and a blank line
            // stays one line high.
            QString plain = span.text.toHtmlEscaped();
            plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
            shown.html += plain.replace(QStringLiteral("\n"), QStringLiteral("<br>"));
            continue;
        }
        shown.html += QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>")
                          .arg(shown.linkTargets.size())
                          .arg(linkStyle, span.text.toHtmlEscaped());
        shown.linkTargets.append(span.link);
        // The real destination beside a link whose text names another host or none, so a look tells where it goes.
        const LinkHost host = linkHostOf(linkShownText(spans, i), span.link);
        if (!host.warning().isEmpty()) {
            shown.html += QStringLiteral("&nbsp;<span style=\"%1\">⚠&nbsp;%2</span>")
                              .arg(warningStyle, host.warning().toHtmlEscaped());
            shown.linkHostNotes.append(host.warning());
        } else if (host.showsHost()) {
            shown.html += QStringLiteral("&nbsp;<span style=\"%1\">(%2)</span>")
                              .arg(hostStyle, host.hostLabel().toHtmlEscaped());
            shown.linkHostNotes.append(host.hostLabel());
        } else {
            shown.linkHostNotes.append(QString());
        }
    }
    return shown;
}

MessageBody::MessageBody(MessageBodyPresentation presentation, QWidget *parent)
    : QLabel(parent), _presentation(std::move(presentation))
{
    const auto &theme = VornTheme::light();
    setObjectName(QStringLiteral("messageBody"));
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    const double textScale = vorn::ui::DisplayPreferences::instance().textScale();
    const vorn::ui::TextStyle bodyStyle = theme.text.bodyLarge.withSize(14.5).withLineHeight(1.55);
    const QFont bodyFont = bodyStyle.font(textScale);
    setFont(bodyFont);
    QPalette shades = palette();
    shades.setColor(QPalette::WindowText, theme.ink);
    shades.setColor(QPalette::Link, theme.brand);
    setPalette(shades);
    // A rich-text line height in percent scales the font's own line (ascent, descent and leading, rounded up:
    // 20 px for this font), not its size: "155%" drew 31 px lines. Scale that line to the style's line box instead.
    const double fontLine = std::ceil(QFontMetricsF(bodyFont).lineSpacing());
    const double lineHeight = 100.0 * bodyStyle.lineBoxHeight(textScale) / fontLine;
    setText(QStringLiteral("<div style=\"white-space:pre-wrap; line-height:%1%;\">").arg(qRound(lineHeight)) +
            _presentation.html + QStringLiteral("</div>"));
    connect(this, &QLabel::linkActivated, this, &MessageBody::openLink);
}

void MessageBody::openLink(const QString &href)
{
    bool ok = false;
    const int index = href.toInt(&ok);
    if (ok && index >= 0 && index < _presentation.linkTargets.size()) {
        openMailLink(_presentation.linkTargets.at(index));
    }
}

} // namespace quorvel
