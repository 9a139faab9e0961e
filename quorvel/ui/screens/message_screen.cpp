#include "quorvel/ui/screens/message_screen.h"

#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/client/platform/date_format.h"
#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/client/services/attachment_files.h"
#include "quorvel/client/services/link_hosts.h"
#include "quorvel/client/services/mailbox_functions.h"
#include "quorvel/client/services/phishing_signals.h"
#include "quorvel/mail_format/html_text.h"
#include "quorvel/ui/components/conversation_pane.h"
#include "quorvel/ui/components/file_kinds.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/format_bytes.h"
#include "quorvel/ui/components/mail_body_text.h"
#include "quorvel/ui/components/mail_image_thumb.h"
#include "quorvel/ui/components/media_gallery.h"
#include "quorvel/ui/components/sticky_mail_header.h"
#include "quorvel_crypto/src/errors.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/chip.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

using vorn::ui::BirdLoader;
using vorn::ui::VornChip;
using vorn::ui::VornIcon;
using vorn::ui::VornIconButton;
using vorn::ui::VornText;
using vorn::ui::VornTheme;
using vorn::ui::withOpacity;

namespace {

QWidget *gap(int height)
{
    auto *spacer = new QWidget;
    spacer->setFixedHeight(height);
    return spacer;
}

/// The full date and 24-hour time of a message, as "Mar 4, 2025 09:41".
QString messageDate(const QDateTime &when)
{
    return formatSkeleton(when, QStringLiteral("yMMMd")) + u' ' + formatSkeleton(when, QStringLiteral("Hm"));
}

QString addressList(const QList<MailAddress> &addresses)
{
    QStringList shown;
    for (const MailAddress &address : addresses) {
        shown.append(address.display());
    }
    return shown.join(QStringLiteral(", "));
}

/// A rounded box with a tint, an icon and a wrapping text: the sender-check summary.
class AuthSummary : public QWidget {
public:
    AuthSummary(bool passed, const QString &text, QWidget *parent = nullptr) : QWidget(parent), _passed(passed)
    {
        const auto &theme = VornTheme::light();
        const QColor accent = passed ? theme.secondary : theme.teamBadge.label.color;
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(10);
        auto *icon = new VornIcon(passed ? QStringLiteral("verified_user") : QStringLiteral("gpp_maybe"), 20,
                                  passed ? theme.secondary.darker(140) : accent, this);
        icon->setFixedSize(20, 20);
        _text = new VornText(text, theme.text.bodySmall.withColor(theme.ink).withLineHeight(1.4), this);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(_text, 1);
    }
    QString text() const { return _text->text(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &theme = VornTheme::light();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        if (_passed) {
            painter.fillPath(box, withOpacity(theme.secondary, 0.14));
            painter.strokePath(box, QPen(withOpacity(theme.secondary, 0.45), 1));
        } else {
            painter.fillPath(box, theme.teamBadge.background);
            painter.strokePath(box, QPen(theme.teamBadge.border, 1));
        }
    }

private:
    bool _passed;
    VornText *_text;
};

/// One attachment: preview, name, size and type, and what a click does (view or open). A file the message lists
/// but this device does not hold shows as such and does nothing when clicked.
class AttachmentTile : public QAbstractButton {
public:
    AttachmentTile(const MailAttachment &attachment, QWidget *parent = nullptr)
        : AttachmentTile(attachment.filename, attachment.contentType, attachment.data.size(), &attachment.data, parent)
    {
    }
    AttachmentTile(const AttachmentInfo &missing, QWidget *parent = nullptr)
        : AttachmentTile(missing.name, missing.mimeType, missing.sizeBytes, nullptr, parent)
    {
    }

    bool isBusy() const { return _busy; }
    /// While saving and opening: the details line says so and the open icon turns to an hourglass.
    void setBusy(bool busy)
    {
        _busy = busy;
        _details->setText(busy ? QStringLiteral("Saving and opening…") : _detailsText);
        _trailing->setVisible(!busy);
        _busyIcon->setVisible(busy);
        setCursor(busy ? Qt::BusyCursor : Qt::PointingHandCursor);
        repaint(); // seen before the work starts, not after it
    }
    QString details() const { return _details->text(); }

    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &theme = VornTheme::light();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        const bool hover = isEnabled() && (underMouse() || _busy);
        painter.fillPath(card, hover ? theme.scheme.surfaceContainerLow : theme.panel);
        painter.strokePath(card, QPen(theme.stroke, 1));
    }

private:
    AttachmentTile(const QString &filename, const QString &contentType, qint64 size, const QByteArray *data,
                   QWidget *parent)
        : QAbstractButton(parent)
    {
        const auto &theme = VornTheme::light();
        const bool held = data != nullptr;
        setCursor(held ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setEnabled(held);
        setAccessibleName(filename);
        const bool image = isImageFile(filename, contentType);
        const bool video = !image && isVideoFile(filename, contentType);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 14, 12);
        row->setSpacing(12);
        QWidget *preview = nullptr;
        if (!held) {
            preview = new IconSquare(QStringLiteral("cloud_off"), this);
        } else if (image) {
            preview = new MailImageThumb(*data, 48, this);
        } else {
            preview = new IconSquare(video ? QStringLiteral("play_arrow") : QStringLiteral("insert_drive_file"), this);
        }
        row->addWidget(preview, 0, Qt::AlignVCenter);

        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        auto *name = new VornText(filename, theme.text.titleSmall.withColor(theme.ink).withWeight(600), this);
        name->setMaxLines(1);
        _detailsText = QStringLiteral("%1 · %2").arg(formatBytes(size), contentType);
        _details = new VornText(_detailsText, theme.text.bodySmall.withColor(theme.muted), this);
        _details->setMaxLines(1);
        column->addStretch(1);
        column->addWidget(name);
        column->addWidget(_details);
        if (!held) {
            auto *absent = new VornText(QStringLiteral("Not on this device — connect to download"),
                                        theme.text.bodySmall.withColor(theme.muted).withWeight(600), this);
            absent->setMaxLines(2);
            column->addWidget(absent);
        }
        column->addStretch(1);
        row->addLayout(column, 1);
        const QString trailing = !held             ? QString()
                                 : image || video ? QStringLiteral("fullscreen")
                                                  : QStringLiteral("open_in_new");
        _trailing = new VornIcon(trailing, 22, theme.muted, this);
        _trailing->setFixedSize(22, 22);
        row->addWidget(_trailing, 0, Qt::AlignVCenter);
        _busyIcon = new VornIcon(QStringLiteral("hourglass_top"), 22, theme.brand, this);
        _busyIcon->setFixedSize(22, 22);
        _busyIcon->hide();
        row->addWidget(_busyIcon, 0, Qt::AlignVCenter);
        for (QWidget *child : findChildren<QWidget *>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }

    /// The 48 × 48 tinted rounded square holding an icon.
    class IconSquare : public QWidget {
    public:
        IconSquare(const QString &icon, QWidget *parent) : QWidget(parent), _icon(icon) { setFixedSize(48, 48); }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            const auto &theme = VornTheme::light();
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath square;
            square.addRoundedRect(QRectF(0, 0, 48, 48), 14, 14);
            painter.fillPath(square, withOpacity(theme.brand, 0.12));
            vorn::ui::paintIcon(painter, QRectF(0, 0, 48, 48), _icon, 24, theme.brand);
        }

    private:
        QString _icon;
    };

    bool _busy = false;
    QString _detailsText;
    VornText *_details;
    VornIcon *_trailing;
    VornIcon *_busyIcon;
};

/// The line of phishing signals for a message, against the domains the device has seen the user write with. A
/// database that cannot be read gives no line: the signals are hints, and the message opens regardless.
QCoro::Task<QString> phishingLineFor(MailboxController &mailbox, ParsedMessage parsed)
{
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
    co_return phishingLine(phishingSignals(parsed.from.first(), parsed.replyTo, known));
}

/// One calm line under the sender checks: something about the sender deserves a second look.
class PhishingLine : public QWidget {
public:
    explicit PhishingLine(const QString &text, QWidget *parent = nullptr) : QWidget(parent)
    {
        const auto &theme = VornTheme::light();
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(4, 0, 4, 0);
        row->setSpacing(8);
        auto *icon = new VornIcon(QStringLiteral("info"), 16, theme.teamBadge.label.color, this);
        icon->setFixedSize(16, 16);
        _text = new VornText(text, theme.text.bodySmall.withColor(theme.ink).withLineHeight(1.4), this);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(_text, 1);
        setAccessibleName(text);
    }
    QString text() const { return _text->text(); }

private:
    VornText *_text;
};

} // namespace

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
        auto *back = new VornIconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), 24, bar);
        connect(back, &QAbstractButton::clicked, this, &MessageScreen::closeRequested);
        row->addWidget(back);
        auto *title = new VornText(QStringLiteral("Message"), theme.text.titleLarge.withColor(theme.appBar.foreground)
                                                                  .withWeight(700), bar);
        title->setMaxLines(1);
        row->addSpacing(8);
        row->addWidget(title, 1, Qt::AlignVCenter);
    }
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
        const Action action = b.action;
        connect(button, &QAbstractButton::clicked, this, [this, action] { _startAct(action); });
        row->addWidget(button);
        _buttons.append(button);
    }
    if (_embedded) {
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
    _bodyArea = new QVBoxLayout(area);
    _bodyArea->setContentsMargins(0, 0, 0, 0);
    column->addWidget(area, 1);

    _rebuild();
    _load(_entry, _loadSerial);
}

MessageScreen::~MessageScreen()
{
    _clearLinks();
}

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
    _showFormatted = true;
    ++_loadSerial; // a load still running for the previous message must not land here
    _rebuild();
    _load(_entry, _loadSerial);
}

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
    if (!self || serial != self->_loadSerial) {
        co_return;
    }
    if (opened) {
        QCoro::Task<QString> judging = phishingLineFor(*mailbox, opened->parsed);
        const QString phishing = co_await std::move(judging);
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
    if (self) {
        self->_close();
    }
}

void MessageScreen::_close()
{
    _clearLinks();
    if (_embedded) {
        if (_actions.onClose) {
            _actions.onClose();
        }
    } else {
        emit closeRequested();
    }
}

void MessageScreen::_clearLinks()
{
    _linkTargets.clear();
    _linkHostNotes.clear();
}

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

void MessageScreen::_rebuild()
{
    const auto &theme = VornTheme::light();
    _clearLinks();
    _tiles.clear();
    _savedNotice = nullptr;
    _savedText = nullptr;
    _savedPath.clear();
    _reader = nullptr;
    _sender = nullptr;
    _senderAddress = nullptr;
    _recipients = nullptr;
    _date = nullptr;
    _auth = nullptr;
    _phishing = nullptr;
    _conversation = nullptr;
    _storedChip = nullptr;
    _formatButton = nullptr;
    _formatNotice = nullptr;
    _formattedNote = nullptr;
    _body = nullptr;
    _bodyText.clear();
    if (_bodyContent) {
        _bodyContent->hide();
        _bodyContent->deleteLater();
        _bodyContent = nullptr;
    }
    if (_error) {
        auto *box = new QWidget;
        auto *centre = new QVBoxLayout(box);
        centre->setContentsMargins(28, 28, 28, 28);
        auto *text = new VornText(*_error, theme.text.bodyMedium.withColor(theme.scheme.error).withLineHeight(1.45), box);
        text->setHorizontalAlignment(Qt::AlignHCenter);
        centre->addStretch(1);
        centre->addWidget(text);
        centre->addStretch(1);
        _bodyContent = box;
    } else if (!_opened) {
        auto *box = new QWidget;
        auto *centre = new QVBoxLayout(box);
        centre->addWidget(new BirdLoader(40, QStringLiteral("Loading"), box), 0, Qt::AlignCenter);
        _bodyContent = box;
    } else {
        _bodyContent = _openedBody();
    }
    _bodyArea->addWidget(_bodyContent);
    _updateActions();
}

QWidget *MessageScreen::_openedBody()
{
    const auto &theme = VornTheme::light();
    const ParsedMessage &parsed = _opened->parsed;
    const QString &html = parsed.html;
    const QStringList links = extractDisplayUrls(html, parsed.text);
    const QString primaryLink = links.isEmpty() ? QString() : links.first();
    const QString subject = parsed.subject.isEmpty() ? QStringLiteral("(no subject)") : parsed.subject;

    QList<QWidget *> items;
    items.append(gap(8));
    items.append(_plainBody(parsed.text, primaryLink));
    if (!html.isEmpty()) {
        items.append(gap(12));
        _formattedNote = new VornText(
            QStringLiteral("This message is formatted. Quorvel shows the layout on Android, iPhone, and the website."),
            theme.text.bodySmall.withColor(theme.muted));
        items.append(_formattedNote);
    }
    // Files the message lists but this device could not fetch (the service is out of reach) keep their rows.
    const QList<AttachmentInfo> missing = attachmentsNotHeld(_entry.header.attachments, parsed.attachments);
    if (!parsed.attachments.isEmpty() || !missing.isEmpty()) {
        items.append(_attachmentSection(parsed.attachments, missing));
    }
    _reader = new StickyPlainMailReader(subject, _metaDetails(parsed), items);
    return _reader;
}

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
    column->addWidget(_header(parsed));
    column->addWidget(gap(14));
    column->addWidget(_authSummary());
    if (!_phishingText.isEmpty()) {
        column->addWidget(gap(8));
        auto *line = new PhishingLine(_phishingText, block);
        _phishing = line;
        column->addWidget(line);
    }
    if (_opened->fromCache) {
        column->addWidget(gap(10));
        auto *chip = new VornChip(QStringLiteral("Stored on this device"), theme.storedOnDeviceChip,
                                  QStringLiteral("download_done"), block);
        _storedChip = chip;
        column->addWidget(chip, 0, Qt::AlignLeft);
    }
    if (!parsed.html.isEmpty()) {
        column->addWidget(gap(14));
        column->addWidget(_formatBar(parsed.html));
    }
    return block;
}

QWidget *MessageScreen::_conversationPane()
{
    // The conversation as the list groups it: the folder's messages, each draft on its own.
    const MailboxState &state = _mailbox.state();
    const QList<MailEntry> earlier =
        state.folder == MailFolder::drafts ? QList<MailEntry>{} : earlierInThread(state.entries, _entry);
    if (earlier.isEmpty()) {
        return nullptr;
    }
    MailboxController *mailbox = &_mailbox;
    auto *pane = new ConversationPane(earlier, [mailbox](MailEntry entry) { return mailbox->open(std::move(entry)); });
    // An expanded message changes the height of the block above the text: the pinned header measures it again.
    connect(pane, &ConversationPane::resized, this, [this] {
        if (_reader) {
            _reader->measureAgain();
        }
    }, Qt::QueuedConnection);
    _conversation = pane;
    return pane;
}

QWidget *MessageScreen::_header(const ParsedMessage &parsed)
{
    const auto &theme = VornTheme::light();
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);

    QString sender = _entry.displayFrom();
    QString senderAddress;
    if (!parsed.from.isEmpty()) {
        const MailAddress &first = parsed.from.first();
        sender = first.name.isEmpty() ? first.address : first.name;
        if (!first.name.isEmpty()) {
            senderAddress = first.address;
        }
    }
    _sender = new VornText(sender, theme.text.titleMedium.withColor(theme.ink).withWeight(700), header);
    column->addWidget(_sender);
    if (!senderAddress.isEmpty()) {
        _senderAddress = new VornText(senderAddress, theme.text.bodySmall.withColor(theme.muted), header);
        column->addWidget(_senderAddress);
    }
    column->addWidget(gap(4));
    QString recipients = QStringLiteral("To ") + addressList(parsed.to);
    if (!parsed.cc.isEmpty()) {
        recipients += QStringLiteral(" · Cc ") + addressList(parsed.cc);
    }
    _recipients = new VornText(recipients, theme.text.bodySmall.withColor(theme.muted), header);
    column->addWidget(_recipients);
    row->addLayout(column, 1);

    const QDateTime when = parsed.date ? *parsed.date : _entry.date();
    _date = new VornText(messageDate(when), theme.text.bodySmall.withColor(theme.muted), header);
    _date->setHorizontalAlignment(Qt::AlignRight);
    row->addWidget(_date, 0, Qt::AlignTop);
    return header;
}

QWidget *MessageScreen::_authSummary()
{
    const AuthResults &auth = _entry.envelope.authResults;
    const bool passed = auth.fullyAuthenticated();
    const QString text =
        passed ? QStringLiteral("The sender's domain confirmed this message. SPF, DKIM and DMARC all passed.")
               : QStringLiteral("Sender checks: SPF %1, DKIM %2, DMARC %3. Treat requests in this message with "
                                "suspicion.")
                     .arg(auth.spf, auth.dkim, auth.dmarc);
    auto *summary = new AuthSummary(passed, text);
    _auth = summary->findChild<VornText *>();
    return summary;
}

QWidget *MessageScreen::_formatBar(const QString &html)
{
    const auto &theme = VornTheme::light();
    _remoteImages = htmlHasRemoteImages(html);
    auto *bar = new QWidget;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    _formatButton = new TextButton(QString(), QString(), bar);
    connect(_formatButton, &QAbstractButton::clicked, this, [this] {
        _showFormatted = !_showFormatted;
        _refreshFormatBar();
    });
    _formatNotice = new VornText(QString(), theme.text.bodySmall.withColor(theme.muted), bar);
    row->addWidget(_formatButton, 0, Qt::AlignVCenter);
    row->addWidget(_formatNotice, 1, Qt::AlignVCenter);
    _refreshFormatBar();
    return bar;
}

void MessageScreen::_refreshFormatBar()
{
    if (!_formatButton || !_formatNotice) {
        return;
    }
    if (_showFormatted) {
        _formatButton->setText(QStringLiteral("Show plain text"));
        _formatNotice->setText(_remoteImages ? QStringLiteral("Images from other sites stay off until you load them — "
                                                              "they can tell the sender you opened this.")
                                             : QStringLiteral("Formatted mail runs without scripts."));
    } else {
        _formatButton->setText(QStringLiteral("Show formatted"));
        _formatNotice->setText(QStringLiteral("Plain text."));
    }
    _formatButton->updateGeometry();
}

QWidget *MessageScreen::_plainBody(const QString &text, const QString &primaryLink)
{
    const auto &theme = VornTheme::light();
    _clearLinks();
    const bool empty = text.trimmed().isEmpty();
    _bodyText = empty ? QStringLiteral("(This message has no text.)") : text;

    const QString linkStyle = QStringLiteral("color:%1; font-weight:700; text-decoration:none;")
                                  .arg(theme.brand.name());
    const QString hostStyle = QStringLiteral("color:%1;").arg(theme.muted.name());
    const QString warningStyle = QStringLiteral("color:%1; font-weight:600;").arg(theme.scheme.error.name());
    QString html;
    const QList<BodySpan> spans = mailBodySpans(_bodyText, empty ? QString() : primaryLink);
    for (qsizetype i = 0; i < spans.size(); ++i) {
        const BodySpan &span = spans.at(i);
        if (!span.isLink()) {
            // Line breaks as <br>: inside one block every line keeps the text's line height, and a blank line
            // stays one line high.
            QString plain = span.text.toHtmlEscaped();
            plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
            html += plain.replace(QStringLiteral("\n"), QStringLiteral("<br>"));
            continue;
        }
        html += QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>")
                    .arg(_linkTargets.size())
                    .arg(linkStyle, span.text.toHtmlEscaped());
        _linkTargets.append(span.link);
        // The real destination beside a link whose text names another host or none, so a look tells where it goes.
        const LinkHost host = linkHostOf(linkShownText(spans, i), span.link);
        if (!host.warning().isEmpty()) {
            html += QStringLiteral("&nbsp;<span style=\"%1\">⚠&nbsp;%2</span>")
                        .arg(warningStyle, host.warning().toHtmlEscaped());
            _linkHostNotes.append(host.warning());
        } else if (host.showsHost()) {
            html += QStringLiteral("&nbsp;<span style=\"%1\">(%2)</span>").arg(hostStyle, host.hostLabel().toHtmlEscaped());
            _linkHostNotes.append(host.hostLabel());
        } else {
            _linkHostNotes.append(QString());
        }
    }
    auto *body = new QLabel;
    body->setTextFormat(Qt::RichText);
    body->setWordWrap(true);
    body->setOpenExternalLinks(false);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                  Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    const double textScale = vorn::ui::DisplayPreferences::instance().textScale();
    const vorn::ui::TextStyle bodyStyle = theme.text.bodyLarge.withSize(14.5).withLineHeight(1.55);
    const QFont bodyFont = bodyStyle.font(textScale);
    body->setFont(bodyFont);
    QPalette palette = body->palette();
    palette.setColor(QPalette::WindowText, theme.ink);
    palette.setColor(QPalette::Link, theme.brand);
    body->setPalette(palette);
    // A rich-text line height in percent scales the font's own line (ascent, descent and leading, rounded up:
    // 20 px for this font), not its size: "155%" drew 31 px lines. Scale that line to the style's line box instead.
    const double fontLine = std::ceil(QFontMetricsF(bodyFont).lineSpacing());
    const double lineHeight = 100.0 * bodyStyle.lineBoxHeight(textScale) / fontLine;
    body->setText(QStringLiteral("<div style=\"white-space:pre-wrap; line-height:%1%;\">").arg(qRound(lineHeight)) +
                  html + QStringLiteral("</div>"));
    connect(body, &QLabel::linkActivated, this, [this](const QString &href) {
        bool ok = false;
        const int index = href.toInt(&ok);
        if (ok) {
            activateLink(index);
        }
    });
    _body = body;
    return body;
}

void MessageScreen::activateLink(int index)
{
    if (index < 0 || index >= _linkTargets.size()) {
        return;
    }
    openMailLink(_linkTargets.at(index));
}

QWidget *MessageScreen::_attachmentSection(const QList<MailAttachment> &attachments,
                                           const QList<AttachmentInfo> &missing)
{
    const auto &theme = VornTheme::light();
    auto *section = new QWidget;
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(gap(16));
    column->addWidget(new VornText(QStringLiteral("Attachments"),
                                   theme.text.titleSmall.withColor(theme.ink).withWeight(700), section));
    column->addWidget(gap(10));
    for (int i = 0; i < attachments.size(); ++i) {
        auto *tile = new AttachmentTile(attachments.at(i), section);
        connect(tile, &QAbstractButton::clicked, this, [this, i] { _openAttachment(i); });
        column->addWidget(tile);
        column->addWidget(gap(8));
        _tiles.append(tile);
    }
    // Listed by the message but not held here (read from the local store while the service is out of reach).
    for (const AttachmentInfo &info : missing) {
        auto *tile = new AttachmentTile(info, section);
        column->addWidget(tile);
        column->addWidget(gap(8));
        _tiles.append(tile);
    }

    // Where the last saved file went, with a way to its folder.
    _savedNotice = new QWidget(section);
    auto *notice = new QHBoxLayout(_savedNotice);
    notice->setContentsMargins(4, 0, 0, 0);
    notice->setSpacing(8);
    _savedText = new VornText(QString(), theme.text.bodySmall.withColor(theme.ink), _savedNotice);
    auto *showFolder = new TextButton(QStringLiteral("Show folder"), QStringLiteral("folder_open"), _savedNotice);
    connect(showFolder, &QAbstractButton::clicked, this, [this] {
        if (!_savedPath.isEmpty()) {
            showSavedFileFolder(_savedPath);
        }
    });
    notice->addWidget(_savedText, 1, Qt::AlignVCenter);
    notice->addWidget(showFolder, 0, Qt::AlignVCenter);
    _savedNotice->hide();
    column->addWidget(_savedNotice);
    return section;
}

void MessageScreen::_openAttachment(int index)
{
    if (!_opened || index < 0 || index >= _opened->parsed.attachments.size()) {
        return;
    }
    const QList<MailAttachment> &attachments = _opened->parsed.attachments;
    const MailAttachment &tapped = attachments.at(index);
    QList<MailGalleryItem> items;
    int at = -1;
    for (int i = 0; i < attachments.size(); ++i) {
        const MailAttachment &attachment = attachments.at(i);
        if (!isMailMediaAttachment(attachment)) {
            continue;
        }
        const bool same = i == index || (attachment.filename == tapped.filename &&
                                         attachment.data.size() == tapped.data.size());
        if (same && at < 0) {
            at = int(items.size());
        }
        items.append({attachment});
    }
    if (at >= 0) {
        openMailMediaGallery(_pages, at, items);
        return;
    }
    auto *tile = static_cast<AttachmentTile *>(_tiles.value(index));
    if (!tile || tile->isBusy()) {
        return;
    }
    // The tile shows the work at once; the work itself runs on the next turn of the event loop, after that paint.
    tile->setBusy(true);
    QPointer<AttachmentTile> busy(tile);
    const MailAttachment file = tapped;
    QTimer::singleShot(0, this, [this, busy, file] {
        const std::optional<QString> path = saveAttachmentToDocuments(file);
        if (path) {
            desktopLauncher().openFile(*path);
        }
        if (busy) {
            busy->setBusy(false);
        }
        if (_savedNotice) {
            _savedPath = path.value_or(QString());
            _savedText->setText(path ? QStringLiteral("Saved to %1").arg(shownSaveLocation(*path))
                                     : QStringLiteral("Could not save %1").arg(file.filename));
            _savedNotice->findChild<TextButton *>()->setVisible(path.has_value());
            _savedNotice->show();
        }
    });
}

bool MessageScreen::attachmentBusy(int index) const
{
    auto *tile = static_cast<AttachmentTile *>(_tiles.value(index));
    return tile && tile->isBusy();
}

QString MessageScreen::attachmentDetails(int index) const
{
    auto *tile = static_cast<AttachmentTile *>(_tiles.value(index));
    return tile ? tile->details() : QString();
}

QString MessageScreen::savedNotice() const
{
    return _savedNotice && _savedNotice->isVisibleTo(this) ? _savedText->text() : QString();
}

QAbstractButton *MessageScreen::showFolderButton() const
{
    return _savedNotice ? _savedNotice->findChild<TextButton *>() : nullptr;
}

QString MessageScreen::shownSubject() const
{
    return _reader ? _reader->header()->subject() : QString();
}

QString MessageScreen::shownSender() const
{
    return _sender ? _sender->text() : QString();
}

QString MessageScreen::shownSenderAddress() const
{
    return _senderAddress ? _senderAddress->text() : QString();
}

QString MessageScreen::shownRecipients() const
{
    return _recipients ? _recipients->text() : QString();
}

QString MessageScreen::shownDate() const
{
    return _date ? _date->text() : QString();
}

QString MessageScreen::authSummaryText() const
{
    return _auth ? _auth->text() : QString();
}

ConversationPane *MessageScreen::conversation() const
{
    return _conversation;
}

QString MessageScreen::phishingLineText() const
{
    return _phishing ? static_cast<PhishingLine *>(_phishing.data())->text() : QString();
}

bool MessageScreen::storedChipShown() const
{
    return _storedChip != nullptr;
}

QString MessageScreen::formatButtonLabel() const
{
    return _formatButton ? _formatButton->text() : QString();
}

QString MessageScreen::formatNotice() const
{
    return _formatNotice ? _formatNotice->text() : QString();
}

bool MessageScreen::formattedNoteShown() const
{
    return _formattedNote != nullptr;
}

} // namespace quorvel
