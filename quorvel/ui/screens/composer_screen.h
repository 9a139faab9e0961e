#pragma once
// The full-window editor for a new message, a reply, a reply to all, a forward or a draft taken up again. Sending
// hands the message to the outgoing queue and closes at once; saving stores a sealed draft on the service. The page
// ends with true after a send or a save. Leaving with typed text or attachments asks first (discard, save as a
// draft, keep writing), so a stray Escape never loses a written message.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/services/composer_rules.h"
#include "quorvel/ui/components/page_stack.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;

namespace vorn::ui {
class VornIconButton;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class AttachmentCard;
class ComposeAttachmentList;
class ComposeAttachments;
class ErrorNote;
class MailRepository;
class MailboxController;
class SessionController;
class TextButton;
struct OutgoingDraft;

/// Asks the user for files to attach; completes with their paths (empty when none were chosen).
using FilePicker = std::function<QCoro::Task<QStringList>(PageStack &pages)>;

class ComposerScreen : public Page {
    Q_OBJECT
public:
    ComposerScreen(MailRepository &repository, MailboxController &mailbox, SessionController &session,
                   PageStack &pages, ComposerInputs inputs = {}, QWidget *parent = nullptr);
    ~ComposerScreen() override;

    /// How "Attach" asks for files (the built-in explorer by default).
    void setFilePicker(FilePicker picker) { _picker = std::move(picker); }

    /// Asks first when leaving would lose typed text or attachments.
    bool requestLeave() override;

    /// Stages files as picked or dropped ones are.
    void attachFiles(const QStringList &paths);
    /// Send and Save draft, as their buttons do.
    void send();
    QCoro::Task<void> saveDraft();

    // What a user finds on screen.
    QString title() const;
    QString fromText() const;
    QComboBox *fromChoice() const { return _fromChoice; }
    QLineEdit *toField() const { return _to; }
    QLineEdit *ccField() const { return _cc; }
    QLineEdit *bccField() const { return _bcc; }
    QLineEdit *subjectField() const { return _subject; }
    QPlainTextEdit *bodyEdit() const { return _body; }
    bool copiesShown() const { return _copiesShown; }
    TextButton *copiesButton() const { return _copiesButton; }
    TextButton *saveButton() const { return _save; }
    vorn::ui::VornIconButton *attachButton() const { return _attach; }
    vorn::ui::VornIconButton *sendButton() const { return _send; }
    std::optional<QString> errorText() const { return _error; }
    /// The saving box's text and percentage ("" when none), while a draft is saved.
    std::optional<QString> savingText() const;
    QList<AttachmentCard *> attachmentCards() const;
    QString attachmentsHeading() const;
    ComposeAttachments &attachments() const { return *_attachments; }
    /// The question asked before leaving, while it is shown.
    QMessageBox *leaveQuestion() const { return _question; }
    /// True once the identities were asked for and the answer applied.
    bool identitiesLoaded() const { return _identitiesLoaded; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QWidget *buildTopBar();
    QWidget *buildHeader();
    QWidget *headerLine(const QString &label, QWidget *field, QWidget *trailing, bool ruleBelow);
    void fill();
    QCoro::Task<void> loadIdentities();
    QCoro::Task<void> pickAndAttach();
    void showCopies();
    void setError(std::optional<QString> error);
    void follow();
    void followFrom();
    /// The message as the fields hold it, with every read file whole and the threading it started with. Sending and
    /// saving both start from it.
    OutgoingDraft written() const;
    bool hasContent() const;
    QStringList attachmentIds() const;
    void askBeforeLeaving();

    MailRepository &_repository;
    MailboxController &_mailbox;
    SessionController &_session;
    PageStack &_pages;
    ComposerInputs _inputs;
    ComposerFields _start; // the texts the fields were filled with, and the threading the message carries
    FilePicker _picker;
    ComposeAttachments *_attachments;

    QList<SendingIdentity> _identities;
    QString _sender;
    bool _identitiesLoaded = false;
    bool _identitiesAsked = false;
    bool _copiesShown = false;
    bool _saving = false;
    std::optional<QString> _error;
    std::optional<QString> _draftId;
    std::optional<QString> _saveStatus;
    std::optional<double> _saveProgress;
    bool _handedOff = false;
    bool _saved = false;
    QStringList _startAttachments; // a draft's own files, which leaving without a question keeps

    vorn::ui::VornText *_titleText;
    TextButton *_save;
    vorn::ui::VornIconButton *_attach;
    vorn::ui::VornIconButton *_send;
    QWidget *_fromHolder;
    vorn::ui::VornText *_fromLabel;
    QComboBox *_fromChoice;
    QLineEdit *_to;
    QLineEdit *_cc;
    QLineEdit *_bcc;
    QLineEdit *_subject;
    QPlainTextEdit *_body;
    TextButton *_copiesButton;
    QWidget *_ccLine;
    QWidget *_bccLine;
    ComposeAttachmentList *_attachmentList;
    QWidget *_savingBox;
    vorn::ui::VornText *_savingText;
    QProgressBar *_savingBar;
    ErrorNote *_errorNote;
    QPointer<QMessageBox> _question;
};

} // namespace quorvel
