/*
 * Shows a single message with its action bar, either embedded beside the list or as a stand-alone
 * page. _load() opens the entry through the mailbox controller and fills _opened or _error;
 * _rebuild() then chooses the loading, error or message view from these two. _loadSerial ties each
 * load to the entry it was started for, so a late result for another message is dropped. Reply and
 * forward hand the parsed message to the owner's callbacks, while archive, spam and delete go to
 * the controller and close the screen when they succeed.
 */
#include "quorvel/ui/screens/message_screen.h"

#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/client/services/attachment_files.h"
#include "quorvel/client/services/mailbox_functions.h"
#include "quorvel/client/services/phishing_signals.h"
#include "quorvel/mail_format/html_text.h"
#include "quorvel/ui/components/conversation_pane.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/message_attachments.h"
#include "quorvel/ui/components/message_body.h"
#include "quorvel/ui/components/message_format_bar.h"
#include "quorvel/ui/components/message_header_parts.h"
#include "quorvel/ui/components/sticky_mail_header.h"
#include "quorvel_crypto/src/errors.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/chip.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::BirdLoader;
using vorn::ui::VornChip;
using vorn::ui::VornIconButton;
using vorn::ui::VornText;
using vorn::ui::VornTheme;

namespace {

QWidget *gap(int height)
{
    auto *spacer = new QWidget;
    spacer->setFixedHeight(height);
    return spacer;
}

/// The line of phishing signals for a message, against the domains the device has seen the user write with. A
/// database that cannot be read gives no line: the signals are hints, and the message opens regardless.
QCoro::Task<QString> phishingLineFor(MailboxController &mailbox, ParsedMessage parsed)
{
    // Without a sender there is nothing to judge, and the first() call further down needs a list
    // that is not empty.
    if (parsed.from.isEmpty()) {
        co_return QString();
    }
    QSet<QString> known;
    try {
        QCoro::Task<QSet<QString>> reading = mailbox.correspondentDomains();
        known = co_await std::move(reading);
    } catch (const std::exception &) {
        co_return QString();
    }
    // Only the first From address is judged, together with the reply-to data and the known
    // domains.
    co_return phishingLine(phishingSignals(parsed.from.first(), parsed.replyTo, known));
}

} // namespace

// The bar is built before the first _rebuild(), which ends in _updateActions() and looks buttons
// up in _buttons. The loading view is therefore on screen before _load() starts.
MessageScreen::MessageScreen(MailboxController &mailbox, PageStack &pages, MailEntry entry, bool embedded,
                             MessageActions actions, QWidget *parent)
    : QWidget(parent), _mailbox(mailbox), _pages(pages), _entry(std::move(entry)), _embedded(embedded), _actions(std::move(actions))
{
    const auto &theme = VornTheme::light();
    usePageBackground(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("messageActionBar"));
    auto *row = new QHBoxLayout(bar);
    row->setSpacing(_embedded ? 2 : 0);
    if (_embedded) {
        row->setContentsMargins(12, 6, 12, 6);
    } else {
        row->setContentsMargins(8, 8, 12, 8);
        // Only the stand-alone form has a back button and a title; embedded, the list beside it
        // remains the way to another message.
        auto *back = new VornIconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), 24, bar);
        connect(back, &QAbstractButton::clicked, this, &MessageScreen::closeRequested);
        row->addWidget(back);
        auto *title = new VornText(QStringLiteral("Message"), theme.text.titleLarge.withColor(theme.appBar.foreground)
                                                                  .withWeight(700), bar);
        title->setMaxLines(1);
        row->addSpacing(8);
        row->addWidget(title, 1, Qt::AlignVCenter);
    }
    // The rows must stand in the order of the Action values, because _buttons is indexed with
    // int(action). A new action needs its row at the matching place, or the lookups return the
    // wrong button.
    const struct {
        Action action;
        const char *icon;
        const char *tooltip;
    } buttons[] = {
        {Action::reply, "reply", "Reply"},           {Action::replyAll, "reply_all", "Reply to all"},
        {Action::forward, "forward", "Forward"},     {Action::archive, "archive", "Archive"},
        {Action::spam, "report", "Report as spam"},  {Action::remove, "delete", "Delete"},
    };
    for (const auto &b : buttons) {
        auto *button = new VornIconButton(QString::fromLatin1(b.icon), QString::fromLatin1(b.tooltip), 22, bar);
        button->setToolTip(QString::fromLatin1(b.tooltip));
        if (!_embedded) {
            button->setFixedSize(36, 36); // six of them beside the title on a narrow window
        }
        // Copied so that the handler keeps the value; the table is a local that is gone when the
        // click comes.
        const Action action = b.action;
        connect(button, &QAbstractButton::clicked, this, [this, action] { _startAct(action); });
        row->addWidget(button);
        _buttons.append(button);
    }
    if (_embedded) {
        // Without a title to take the spare width, the stretch keeps the buttons together at the
        // left.
        row->addStretch(1);
    }
    column->addWidget(bar);
    if (_embedded) {
        auto *rule = new QWidget(this);
        rule->setFixedHeight(1);
        rule->setAutoFillBackground(true);
        QPalette rulePalette = rule->palette();
        rulePalette.setColor(QPalette::Window, theme.divider);
        rule->setPalette(rulePalette);
        column->addWidget(rule);
    }

    auto *area = new QWidget(this);
    // This layout holds one view at a time, which _rebuild() replaces; the action bar above it
    // stays.
    _bodyArea = new QVBoxLayout(area);
    _bodyArea->setContentsMargins(0, 0, 0, 0);
    column->addWidget(area, 1);

    _rebuild();
    _load(_entry, _loadSerial);
}

MessageScreen::~MessageScreen() = default;

// With the same id only the stored entry is replaced, for instance after a flag change: the opened
// message and its view stay. Another id clears everything that belonged to the old message, shows
// the loading view and starts a new load.
void MessageScreen::setEntry(const MailEntry &entry)
{
    if (entry.envelope.id == _entry.envelope.id) {
        _entry = entry;
        return;
    }
    _entry = entry;
    _opened.reset();
    _error.reset();
    _phishingText.clear();
    ++_loadSerial; // a load still running for the previous message must not land here
    _rebuild();
    _load(_entry, _loadSerial);
}

// Runs in two waits, one for the message and one for its phishing line, and may be overtaken or
// outlive the screen in each. The entry and the serial are therefore passed by value, and members
// are written only after a check.
QCoro::Task<void> MessageScreen::_load(MailEntry entry, int serial)
{
    const QPointer<MessageScreen> self(this);
    MailboxController *mailbox = &_mailbox; // the controller outlives every screen
    std::optional<OpenedMessage> opened;
    QString failure;
    try {
        QCoro::Task<OpenedMessage> opening = mailbox->open(std::move(entry));
        opened = co_await std::move(opening);
    } catch (const ApiException &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The pointer is tested before the serial is read through it. If load 3 is running and
    // setEntry() raises the serial to 4, load 3 ends here without touching the view.
    if (!self || serial != self->_loadSerial) {
        co_return;
    }
    if (opened) {
        // The line is fetched before _opened is set, so the message view is built once, complete
        // with its warning, and does not change under the reader.
        QCoro::Task<QString> judging = phishingLineFor(*mailbox, opened->parsed);
        const QString phishing = co_await std::move(judging);
        // The second wait gave the screen another chance to go away or move on, so the same check
        // is needed again.
        if (!self || serial != self->_loadSerial) {
            co_return;
        }
        self->_phishingText = phishing;
        self->_opened = std::move(opened);
    } else {
        self->_error = QStringLiteral("This message could not be opened on this device.\n\n") + failure;
    }
    self->_rebuild();
}

// Reply and forward need the parsed text, so they do nothing before the message has opened. The
// other actions need only the entry, which means a message that failed to open can still be
// archived, reported or deleted.
void MessageScreen::_startAct(Action action)
{
    switch (action) {
    case Action::reply:
    case Action::replyAll:
        if (_opened && _actions.onReply) {
            _actions.onReply(_opened->parsed, action == Action::replyAll);
        }
        return;
    case Action::forward:
        if (_opened && _actions.onForward) {
            _actions.onForward(_opened->parsed);
        }
        return;
    default:
        _act(action);
    }
}

// Works on a copy of the entry, because setEntry() may replace _entry while the controller is
// busy.
QCoro::Task<void> MessageScreen::_act(Action action)
{
    const QPointer<MessageScreen> self(this);
    MailboxController *mailbox = &_mailbox; // the controller outlives every screen
    const MailEntry entry = _entry;
    try {
        if (action == Action::remove) {
            QCoro::Task<void> removing = mailbox->remove(entry);
            co_await std::move(removing);
        } else {
            QCoro::Task<void> moving =
                mailbox->move(entry, action == Action::archive ? MailFolder::archive : MailFolder::spam);
            co_await std::move(moving);
        }
    } catch (const std::exception &) {
        // The controller absorbs the service's refusals; anything else leaves the message open to try again.
        co_return;
    }
    // The screen may have been deleted during the wait, so it closes itself only if it is still
    // there.
    if (self) {
        self->_close();
    }
}

// The embedded form tells its owner through the callback, the stand-alone one through the same
// signal its back button sends. With an empty callback the embedded form stays as it is.
void MessageScreen::_close()
{
    if (_embedded) {
        if (_actions.onClose) {
            _actions.onClose();
        }
    } else {
        emit closeRequested();
    }
}

// Only the three actions that need the parsed message are switched here, each also depending on
// its callback being set. Archive, spam and delete stay enabled while loading and after an error.
void MessageScreen::_updateActions()
{
    const bool opened = _opened.has_value();
    _buttons.at(int(Action::reply))->setEnabled(opened && bool(_actions.onReply));
    _buttons.at(int(Action::replyAll))->setEnabled(opened && bool(_actions.onReply));
    _buttons.at(int(Action::forward))->setEnabled(opened && bool(_actions.onForward));
}

VornIconButton *MessageScreen::actionButton(Action action) const
{
    return _buttons.at(int(action));
}

// Chooses the view from the state: an error wins, then loading while nothing is opened, then the
// message. Each branch sets _view.root, which the layout needs at the end.
void MessageScreen::_rebuild()
{
    const auto &theme = VornTheme::light();
    // The view goes whole: hidden at once, deleted on the next turn of the event loop.
    if (_view.root) {
        _view.root->hide();
        _view.root->deleteLater();
    }
    // Also drops the reader pointer, so a measuring call still in the queue cannot reach the
    // reader that is about to be deleted.
    _view = {};
    if (_error) {
        auto *box = new QWidget;
        auto *centre = new QVBoxLayout(box);
        centre->setContentsMargins(28, 28, 28, 28);
        auto *text = new VornText(*_error, theme.text.bodyMedium.withColor(theme.scheme.error).withLineHeight(1.45), box);
        text->setObjectName(QStringLiteral("messageError"));
        text->setHorizontalAlignment(Qt::AlignHCenter);
        centre->addStretch(1);
        centre->addWidget(text);
        centre->addStretch(1);
        _view.root = box;
    } else if (!_opened) {
        auto *box = new QWidget;
        auto *centre = new QVBoxLayout(box);
        centre->addWidget(new BirdLoader(40, QStringLiteral("Loading"), box), 0, Qt::AlignCenter);
        _view.root = box;
    } else {
        _view = _openedView();
    }
    _bodyArea->addWidget(_view.root);
    // Runs on each rebuild, so the buttons change together with the view they belong to.
    _updateActions();
}

// Needs _opened to be set; _rebuild() calls it only in that case.
MessageScreen::View MessageScreen::_openedView()
{
    const auto &theme = VornTheme::light();
    const ParsedMessage &parsed = _opened->parsed;
    const QString &html = parsed.html;
    const QStringList links = extractDisplayUrls(html, parsed.text);
    // The first link found in the HTML and the text counts as the primary one; it stays empty when
    // there is none, and the body is prepared with it either way.
    const QString primaryLink = links.isEmpty() ? QString() : links.first();
    const QString subject = parsed.subject.isEmpty() ? QStringLiteral("(no subject)") : parsed.subject;

    QList<QWidget *> items;
    items.append(gap(8));
    items.append(new MessageBody(presentMessageBody(parsed.text, primaryLink)));
    // The body is made from the plain text, so the note appears only when there is an HTML version
    // that differs in layout.
    if (!html.isEmpty()) {
        items.append(gap(12));
        auto *note = new VornText(
            QStringLiteral("This message is formatted. Quorvel shows the layout on Android, iPhone, and the website."),
            theme.text.bodySmall.withColor(theme.muted));
        note->setObjectName(QStringLiteral("messageFormattedNote"));
        items.append(note);
    }
    // Files the message lists but this device could not fetch (the service is out of reach) keep their rows.
    const QList<AttachmentInfo> missing = attachmentsNotHeld(_entry.header.attachments, parsed.attachments);
    if (!parsed.attachments.isEmpty() || !missing.isEmpty()) {
        items.append(new MessageAttachments(_pages, parsed.attachments, missing));
    }
    auto *reader = new StickyPlainMailReader(subject, _metaDetails(parsed), items);
    reader->setObjectName(QStringLiteral("messageReader"));
    // The same widget is returned twice: as the root that _rebuild() hides and deletes, and under
    // its own type so that it can be told to measure again.
    return {reader, reader};
}

// Builds the block above the text from top to bottom. Optional parts bring their own gap with
// them, so a missing conversation, warning, chip or format bar leaves no empty space.
QWidget *MessageScreen::_metaDetails(const ParsedMessage &parsed)
{
    const auto &theme = VornTheme::light();
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(gap(6));
    if (QWidget *conversation = _conversationPane()) {
        column->addWidget(conversation);
        column->addWidget(gap(14));
    }
    column->addWidget(new MessageSenderRow(parsed, _entry));
    column->addWidget(gap(14));
    column->addWidget(new AuthSummary(_entry.envelope.authResults));
    if (!_phishingText.isEmpty()) {
        column->addWidget(gap(8));
        column->addWidget(new PhishingLine(_phishingText, block));
    }
    if (_opened->fromCache) {
        column->addWidget(gap(10));
        auto *chip = new VornChip(QStringLiteral("Stored on this device"), theme.storedOnDeviceChip,
                                  QStringLiteral("download_done"), block);
        chip->setObjectName(QStringLiteral("messageStoredChip"));
        column->addWidget(chip, 0, Qt::AlignLeft);
    }
    if (!parsed.html.isEmpty()) {
        column->addWidget(gap(14));
        column->addWidget(new MessageFormatBar(parsed.html));
    }
    return block;
}

QWidget *MessageScreen::_conversationPane()
{
    // The conversation as the list groups it: the folder's messages, each draft on its own.
    const MailboxState &state = _mailbox.state();
    // Drafts get an empty list, so they never show a conversation; elsewhere the earlier messages
    // are taken from the controller's current entries.
    const QList<MailEntry> earlier =
        state.folder == MailFolder::drafts ? QList<MailEntry>{} : earlierInThread(state.entries, _entry);
    if (earlier.isEmpty()) {
        // Null tells _metaDetails() to leave out both the pane and its gap.
        return nullptr;
    }
    MailboxController *mailbox = &_mailbox;
    // The callback holds the controller, not this screen, so opening an earlier message does not
    // depend on the screen still being there.
    auto *pane = new ConversationPane(earlier, [mailbox](MailEntry entry) { return mailbox->open(std::move(entry)); });
    pane->setObjectName(QStringLiteral("messageConversation"));
    // An expanded message changes the height of the block above the text: the pinned header measures it again.
    connect(pane, &ConversationPane::resized, this, [this] {
        // The call is queued and so runs on a later turn of the event loop, after the resize has
        // been handled; by then the view may have been replaced by one without a reader.
        if (_view.reader) {
            _view.reader->measureAgain();
        }
    }, Qt::QueuedConnection);
    return pane;
}

} // namespace quorvel
