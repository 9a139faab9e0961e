#pragma once
// One message: subject, sender, recipients, date, the sender checks, the text with clickable links, the note about
// the formatted version, the attachments and the six actions. Placed by the mailbox either as the right-hand pane
// of its wide layout (embedded) or as a page of its own (stand-alone). The text is always shown as plain text: no
// HTML is rendered and nothing remote is fetched here.
//
// Its parts carry object names: "messageError", or "messageReader" (the opened message's StickyPlainMailReader)
// holding "messageConversation", "messageSender", "messageSenderAddress", "messageRecipients", "messageDate",
// "authSummaryText", "phishingLineText", "messageStoredChip", "messageFormatButton", "messageFormatNotice",
// "messageBody" (a MessageBody), "messageFormattedNote" and "messageAttachments" (see MessageAttachments).

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/services/mail_repository.h"
#include "vorn_ui/src/icon_button.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace quorvel {

class MailboxController;
class PageStack;
class StickyPlainMailReader;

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

    /// The button of `action` in the action bar, which the mailbox's keyboard shortcuts press.
    vorn::ui::VornIconButton *actionButton(Action action) const;

signals:
    /// Stand-alone: the page asks to be left (after an action, or its back button).
    void closeRequested();

private:
    /// What the area under the action bar shows for one state of the screen: the loader, the error, or the opened
    /// message in its reader. Built whole by each rebuild, and replaced whole by the next.
    struct View {
        QPointer<QWidget> root;
        QPointer<StickyPlainMailReader> reader; // the opened message's; null while loading or after a failure
    };

    QCoro::Task<void> _load(MailEntry entry, int serial);
    QCoro::Task<void> _act(Action action);
    void _startAct(Action action);
    void _close();
    void _rebuild();
    View _openedView();
    QWidget *_metaDetails(const ParsedMessage &parsed);
    QWidget *_conversationPane();
    void _updateActions();

    MailboxController &_mailbox;
    PageStack &_pages;
    MailEntry _entry;
    bool _embedded;
    MessageActions _actions;
    std::optional<OpenedMessage> _opened;
    std::optional<QString> _error;
    QString _phishingText;
    int _loadSerial = 0;

    QList<vorn::ui::VornIconButton *> _buttons;
    QVBoxLayout *_bodyArea;
    View _view;
};

} // namespace quorvel
