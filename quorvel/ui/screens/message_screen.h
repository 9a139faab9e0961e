#pragma once
// One message: subject, sender, recipients, date, the sender checks, the text with clickable links, the note about
// the formatted version, the attachments and the six actions. Placed by the mailbox either as the right-hand pane
// of its wide layout (embedded) or as a page of its own (stand-alone). The text is always shown as plain text: no
// HTML is rendered and nothing remote is fetched here.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/text.h"

#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QAbstractButton;
class QVBoxLayout;

namespace quorvel {

class MailboxController;
class PageStack;
class StickyPlainMailReader;
class ConversationPane;

/// What the mailbox gives the message screen to do. An empty reply or forward action leaves its button disabled.
struct MessageActions {
    std::function<void(const ParsedMessage &, bool replyAll)> onReply;
    std::function<void(const ParsedMessage &)> onForward;
    /// Embedded only: clears the mailbox's selection when the message is archived, reported or deleted.
    std::function<void()> onClose;
};

class MessageScreen : public QWidget {
    Q_OBJECT
public:
    enum class Action { reply, replyAll, forward, archive, spam, remove };

    /// Starts opening `entry` at once through the mailbox controller; the gallery opens on `pages`.
    MessageScreen(MailboxController &mailbox, PageStack &pages, MailEntry entry, bool embedded,
                  MessageActions actions = {}, QWidget *parent = nullptr);
    ~MessageScreen() override;

    /// Shows another message: a different envelope id resets the screen and opens it; the same id keeps everything.
    void setEntry(const MailEntry &entry);
    const MailEntry &entry() const { return _entry; }
    bool isEmbedded() const { return _embedded; }

    // What the screen shows, for the mailbox, tests and screenshots.
    bool isOpened() const { return _opened.has_value(); }
    const std::optional<OpenedMessage> &opened() const { return _opened; }
    std::optional<QString> errorText() const { return _error; }
    bool showFormatted() const { return _showFormatted; }
    QString shownSubject() const;
    QString shownSender() const;
    /// The sender's address line under the name; empty when there is none.
    QString shownSenderAddress() const;
    QString shownRecipients() const;
    QString shownDate() const;
    QString authSummaryText() const;
    /// The line of phishing signals under the sender checks; empty when the message raises none.
    QString phishingLineText() const;
    /// The earlier messages of the conversation above the message; null when it has none.
    ConversationPane *conversation() const;
    bool storedChipShown() const;
    /// Null when the message has no formatted version.
    TextButton *formatButton() const { return _formatButton; }
    QString formatButtonLabel() const;
    QString formatNotice() const;
    bool formattedNoteShown() const;
    /// The text as shown (the placeholder when the message has none).
    QString bodyText() const { return _bodyText; }
    QLabel *bodyLabel() const { return _body; }
    /// The addresses the links of the current text open, in order.
    QStringList linkTargets() const { return _linkTargets; }
    /// What each link shows beside it, in the order of linkTargets: its host, "This link opens {host}", or "".
    QStringList linkHostNotes() const { return _linkHostNotes; }
    /// Clicks the link at `index` of the current text.
    void activateLink(int index);
    /// One tile per attachment held, then one per attachment listed but not on this device.
    QList<QWidget *> attachmentTiles() const { return _tiles; }
    /// Whether the tile at `index` is saving and opening its file; its details line as shown.
    bool attachmentBusy(int index) const;
    QString attachmentDetails(int index) const;
    /// "Saved to Documents/name (1).ext" after a file was saved and opened, else empty; its "Show folder" button.
    QString savedNotice() const;
    QAbstractButton *showFolderButton() const;
    vorn::ui::VornIconButton *actionButton(Action action) const;
    StickyPlainMailReader *reader() const { return _reader; }

signals:
    /// Stand-alone: the page asks to be left (after an action, or its back button).
    void closeRequested();

private:
    QCoro::Task<void> _load(MailEntry entry, int serial);
    QCoro::Task<void> _act(Action action);
    void _startAct(Action action);
    void _close();
    void _rebuild();
    void _clearLinks();
    QWidget *_openedBody();
    QWidget *_metaDetails(const ParsedMessage &parsed);
    QWidget *_conversationPane();
    QWidget *_header(const ParsedMessage &parsed);
    QWidget *_authSummary();
    QWidget *_formatBar(const QString &html);
    void _refreshFormatBar();
    QWidget *_plainBody(const QString &text, const QString &primaryLink);
    QWidget *_attachmentSection(const QList<MailAttachment> &attachments, const QList<AttachmentInfo> &missing);
    void _openAttachment(int index);
    void _updateActions();

    MailboxController &_mailbox;
    PageStack &_pages;
    MailEntry _entry;
    bool _embedded;
    MessageActions _actions;
    std::optional<OpenedMessage> _opened;
    std::optional<QString> _error;
    QString _phishingText;
    bool _showFormatted = true;
    bool _remoteImages = false;
    int _loadSerial = 0;
    QStringList _linkTargets;
    QStringList _linkHostNotes;
    QString _bodyText;

    QVBoxLayout *_bodyArea;
    QWidget *_bodyContent = nullptr;
    StickyPlainMailReader *_reader = nullptr;
    QList<vorn::ui::VornIconButton *> _buttons;
    QPointer<vorn::ui::VornText> _sender;
    QPointer<vorn::ui::VornText> _senderAddress;
    QPointer<vorn::ui::VornText> _recipients;
    QPointer<vorn::ui::VornText> _date;
    QPointer<vorn::ui::VornText> _auth;
    QPointer<QWidget> _phishing;
    QPointer<ConversationPane> _conversation;
    QPointer<QWidget> _storedChip;
    QPointer<TextButton> _formatButton;
    QPointer<vorn::ui::VornText> _formatNotice;
    QPointer<vorn::ui::VornText> _formattedNote;
    QPointer<QLabel> _body;
    QList<QWidget *> _tiles;
    QPointer<QWidget> _savedNotice;
    QPointer<vorn::ui::VornText> _savedText;
    QString _savedPath;
};

} // namespace quorvel
