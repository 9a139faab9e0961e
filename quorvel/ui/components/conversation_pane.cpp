/*
 * Shows earlier messages as lines that expand in place, fetching a text only when it is first
 * needed. The checked state of a ConversationLine is the single record of expansion: a click, a
 * key or setExpanded changes it, and its toggled signal drives everything else.
 * ConversationMessage then shows its details and starts _open(), which awaits the opener and hands
 * the text or the failure to _showText. Each change of height travels up as resized(), which the
 * pane passes on.
 */
#include "quorvel/ui/components/conversation_pane.h"

#include "quorvel/client/platform/date_format.h"
#include "quorvel_crypto/src/errors.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

namespace {

/// A short date for a line of the conversation ("Mar 4 09:41"); the year is in the message itself.
QString lineDate(const QDateTime &when)
{
    return formatSkeleton(when, QStringLiteral("MMMd")) + u' ' + formatSkeleton(when, QStringLiteral("Hm"));
}

/// The first line of what the list knows of the text; the preview has its line breaks already folded.
QString firstLineOf(const MailEntry &entry)
{
    // Trimmed before the split, so a leading line break does not give an empty line:
    // "\nHello\nBob" gives "Hello".
    const QString preview = entry.header.preview.trimmed();
    return preview.section(u'\n', 0, 0);
}

} // namespace

ConversationLine::ConversationLine(const MailEntry &entry, QWidget *parent) : QAbstractButton(parent)
{
    const auto &theme = VornTheme::light();
    // Checkable makes each click flip the state; checked stands for expanded.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    _sender = new VornText(entry.displayFrom(), theme.text.bodyMedium.withColor(theme.ink).withWeight(700), this);
    _sender->setMaxLines(1);
    _firstLine = new VornText(firstLineOf(entry), theme.text.bodyMedium.withColor(theme.muted), this);
    _firstLine->setMaxLines(1);
    _firstLine->setMinimumWidth(0);
    _date = new VornText(lineDate(entry.date()), theme.text.bodySmall.withColor(theme.muted), this);
    _date->setMaxLines(1);
    _date->setHorizontalAlignment(Qt::AlignRight);
    row->addWidget(_sender, 0, Qt::AlignVCenter);
    // The only stretch in the row, so while shown the text start takes the spare width and keeps
    // the date at the right edge.
    row->addWidget(_firstLine, 1, Qt::AlignVCenter);
    row->addWidget(_date, 0, Qt::AlignVCenter);
    // Without this the labels could take the mouse events meant for the button.
    for (QWidget *child : findChildren<QWidget *>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Read back from the labels, so it must come after they are filled. It is set once and keeps
    // the first line even while that is hidden.
    setAccessibleName(QStringLiteral("%1, %2, %3").arg(sender(), date(), firstLine()));
    connect(this, &QAbstractButton::toggled, this, [this](bool expanded) {
        // Expanded, the text itself follows; its first line would only repeat it.
        _firstLine->setVisible(!expanded);
        update();
    });
}

QString ConversationLine::sender() const
{
    return _sender->text();
}

QString ConversationLine::date() const
{
    return _date->text();
}

QString ConversationLine::firstLine() const
{
    return _firstLine->text();
}

bool ConversationLine::isFirstLineShown() const
{
    // isHidden() reflects the label's own state; isVisible() would also be false whenever the pane
    // or its window is not shown.
    return !_firstLine->isHidden();
}

QSize ConversationLine::sizeHint() const
{
    return layout()->sizeHint();
}

void ConversationLine::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(card, underMouse() || isChecked() ? theme.scheme.surfaceContainerLow : theme.panel);
    painter.strokePath(card, QPen(hasFocus() ? theme.brand : theme.stroke, hasFocus() ? 2 : 1));
}

void ConversationLine::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Toggles on the press itself. Returning here keeps the base class from handling the same
        // key a second time.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event); // Space clicks on release
}

ConversationMessage::ConversationMessage(MailEntry entry, ConversationOpener opener, QWidget *parent)
    : QWidget(parent), _entry(std::move(entry)), _opener(std::move(opener))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Built from the member, because the parameter has been moved from by now.
    _line = new ConversationLine(_entry, this);
    column->addWidget(_line);
    _details = new QWidget(this);
    _detailsColumn = new QVBoxLayout(_details);
    _detailsColumn->setContentsMargins(14, 10, 14, 6);
    _detailsColumn->setSpacing(0);
    _details->hide();
    column->addWidget(_details);
    // The line connected its own handler in its constructor and slots run in connection order, so
    // its first line is already hidden or shown when resized() goes out.
    connect(_line, &QAbstractButton::toggled, this, [this](bool expanded) {
        _details->setVisible(expanded);
        // Opens at most once at a time and not again once a text is there. Collapsing during the
        // wait and expanding again starts no second request; a failure message counts as text too.
        if (expanded && !_text && !_opening) {
            _open();
        }
        emit resized();
    });
}

void ConversationMessage::setExpanded(bool expanded)
{
    // toggled is emitted only on a real change, so repeating the current state opens nothing and
    // emits no resized().
    _line->setChecked(expanded);
}

QString ConversationMessage::shownText() const
{
    return isExpanded() && _text ? _text->text() : QString();
}

// Started from the toggled handler without being awaited, so it must deal with its own failures
// and with the widget being deleted during the wait.
QCoro::Task<void> ConversationMessage::_open()
{
    const QPointer<ConversationMessage> self(this);
    _opening = true;
    _loader = new vorn::ui::BirdLoader(24, QStringLiteral("Loading"), _details);
    _detailsColumn->addWidget(_loader, 0, Qt::AlignLeft);
    QString text;
    bool failed = false;
    // Nobody awaits this task to receive an exception, so failures are turned into text that is
    // shown in place of the message.
    try {
        QCoro::Task<OpenedMessage> opening = _opener(_entry);
        const OpenedMessage opened = co_await std::move(opening);
        // Trimming serves the test only: a body of blanks and line breaks gets the placeholder,
        // any other keeps its own spacing.
        text = opened.parsed.text.trimmed().isEmpty() ? QStringLiteral("(This message has no text.)")
                                                      : opened.parsed.text;
    } catch (const ApiException &e) {
        text = QStringLiteral("This message could not be opened on this device.\n\n") + e.message();
        failed = true;
    } catch (const std::exception &e) {
        text = QStringLiteral("This message could not be opened on this device.\n\n") + QString::fromUtf8(e.what());
        failed = true;
    }
    // The widget may have been deleted during the await. Up to here only locals are used after
    // resuming; everything below touches members.
    if (!self) {
        co_return;
    }
    _opening = false;
    _showText(text, failed);
}

void ConversationMessage::_showText(const QString &text, bool failed)
{
    const auto &theme = VornTheme::light();
    if (_loader) {
        // Hidden right away so that it does not stand above the text until the deferred deletion
        // runs.
        _loader->hide();
        _loader->deleteLater();
    }
    auto *label = new QLabel(text, _details);
    // Shows the mail's text literally. QLabel's default format guesses, and would render text that
    // looks like HTML as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFont(theme.text.bodyMedium.font(vorn::ui::DisplayPreferences::instance().textScale()));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, failed ? theme.scheme.error : theme.ink);
    label->setPalette(palette);
    _detailsColumn->addWidget(label);
    // From now on the toggled handler sees the message as loaded. If it was collapsed in the
    // meantime, the label stays unseen inside the hidden details until the next expansion.
    _text = label;
    emit resized();
}

ConversationPane::ConversationPane(const QList<MailEntry> &earlier, ConversationOpener opener, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Keeps the order it is given. Each message gets its own copy of the opener and is owned by
    // the pane as its parent; _messages only points to them.
    for (const MailEntry &entry : earlier) {
        auto *message = new ConversationMessage(entry, opener, this);
        connect(message, &ConversationMessage::resized, this, &ConversationPane::resized);
        column->addWidget(message);
        _messages.append(message);
    }
}

} // namespace quorvel
