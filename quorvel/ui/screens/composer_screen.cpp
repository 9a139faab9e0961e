/*
 * Builds the page for writing a mail, keeps its controls in step with its state, and turns the
 * fields into a draft that is either saved or queued for sending. The constructor lays out the
 * widgets, fills them from the inputs and records the starting attachments, so that leaving can
 * later tell whether anything changed. State changes go through follow() for the controls and
 * followFrom() for the sender line. saveDraft() waits for the repository and keeps the page open
 * on failure, while send() hands the draft to the outgoing queue and closes without waiting.
 * Sender addresses arrive only after the page is first shown.
 */
#include "quorvel/ui/screens/composer_screen.h"

#include "quorvel/ui/screens/file_explorer_screen.h"

#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/client/controllers/session_controller.h"
#include "quorvel/client/services/compose_attachments.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/client/services/outgoing_draft.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel/ui/components/compose_attachment_list.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/mail_shortcuts.h"
#include "vorn_ui/src/chip.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/panel.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

using vorn::ui::VornIconButton;
using vorn::ui::VornText;
using vorn::ui::VornTheme;

namespace {

// Reasons for refusal shown in the error note. The first two can stop both saving and sending; a
// missing recipient stops only sending, since a draft may be saved without one.
const QString kStillReading = QStringLiteral("Wait for attachments to finish loading.");
const QString kNoSender = QStringLiteral("This device does not know which address to send from yet.");
const QString kNoRecipient = QStringLiteral("Add at least one recipient.");

// The field draws no frame or background of its own, so it blends into the panel around the header
// lines.
QLineEdit *bareField(const QString &hint, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(hint);
    field->setFrame(false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    return field;
}

// A plain QWidget paints no background unless auto-fill is on, so the divider colour is set as its
// Window colour and filled from there.
QWidget *rule(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, VornTheme::light().divider);
    line->setPalette(palette);
    return line;
}

} // namespace

ComposerScreen::ComposerScreen(MailRepository &repository, MailboxController &mailbox, SessionController &session,
                               PageStack &pages, ComposerInputs inputs, QWidget *parent)
    : Page(parent), _repository(repository), _mailbox(mailbox), _session(session), _pages(pages),
      _inputs(std::move(inputs)), _start(composerFields(_inputs)), _picker(pickFileExplorerFiles),
      _draftId(_inputs.draftId)
{
    const auto &theme = VornTheme::light();
    usePageBackground(this);
    setAcceptDrops(true);
    // The callback reads _body when it is called, not here: the body editor is created further
    // down, so nothing may ask for the text before then.
    _attachments = new ComposeAttachments(_repository, [this] { return _body->toPlainText(); }, this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTopBar());

    auto *scroller = new QScrollArea(this);
    scroller->setFocusPolicy(Qt::NoFocus); // a container: Tab goes to the controls inside
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    usePageBackground(content);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 8, 16, 24);
    stack->setSpacing(14);
    stack->addWidget(buildHeader());

    _body = new QPlainTextEdit;
    _body->setPlaceholderText(QStringLiteral("Write your message"));
    _body->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next control instead of typing a tab character, so the keyboard can
    // leave the body.
    _body->setTabChangesFocus(true);
    _body->setAccessibleName(QStringLiteral("Message"));
    // Rounded up so that the last line is not cut: a line spacing of 17.25 and a minimum of 10
    // lines would give 172.5, hence 173 pixels.
    _body->setMinimumHeight(int(std::ceil(QFontMetricsF(_body->font()).lineSpacing() * theme.composer.bodyMinLines)));
    stack->addWidget(new vorn::ui::VornPanel(_body, 16));

    _attachmentList = new ComposeAttachmentList(*_attachments, content);
    stack->addWidget(_attachmentList);

    _savingBox = new QWidget(content);
    auto *saving = new QVBoxLayout(_savingBox);
    saving->setContentsMargins(0, 0, 0, 0);
    _savingText = new VornText(QString(), theme.text.bodyMedium.withColor(theme.ink), _savingBox);
    saving->addWidget(_savingText);
    _savingBar = new QProgressBar(_savingBox);
    _savingBar->setTextVisible(false);
    _savingBar->setFixedHeight(4);
    _savingBar->setAccessibleName(QStringLiteral("Saving progress"));
    saving->addWidget(_savingBar);
    stack->addWidget(_savingBox);

    _errorNote = new ErrorNote(content);
    stack->addWidget(_errorNote);
    stack->addStretch(1);
    scroller->setWidget(content);
    column->addWidget(scroller, 1);

    // Ctrl+Enter sends from any field, the body included (which would take it as a new line).
    for (QWidget *field : {static_cast<QWidget *>(_to), static_cast<QWidget *>(_cc), static_cast<QWidget *>(_bcc),
                           static_cast<QWidget *>(_subject), static_cast<QWidget *>(_body)}) {
        // The header fields and the body must exist by now; buildHeader() creates the first four.
        field->installEventFilter(this);
    }

    bindShortcuts(this, {{MailCommand::send, [this] { send(); }},
                         {MailCommand::help, [this] { ShortcutSheet::showOver(this); }}});

    // Filling comes before the signals are connected and before the first follow(), which then
    // shows the copy lines as fill() decided.
    fill();
    if (_inputs.draft) {
        // The files a draft was saved with come back with it: taking a draft up again must not lose them.
        _attachments->adopt(_inputs.draft->attachments);
    }
    // Taken after adopt(), so files that came back with a draft count as the starting point and do
    // not by themselves make the page look edited.
    _startAttachments = attachmentIds();
    connect(_attachments, &ComposeAttachments::changed, this, &ComposerScreen::follow);
    // A new batch of files clears whatever error was showing, including a refusal from an earlier
    // send or save.
    connect(_attachments, &ComposeAttachments::batchStaged, this, [this] { setError(std::nullopt); });
    connect(_attachments, &ComposeAttachments::failed, this, [this](const QString &message) { setError(message); });
    followFrom();
    // Needed once by hand: changes made by adopt() above happened before follow() was connected,
    // and the buttons, copy lines, error note and saving box have not been given their state yet.
    follow();
}

ComposerScreen::~ComposerScreen() = default;

// Creates the buttons whose text and enabled state follow() later sets, so it has to run before
// the first follow().
QWidget *ComposerScreen::buildTopBar()
{
    const auto &theme = VornTheme::light();
    auto *bar = new QWidget(this);
    bar->setFixedHeight(int(theme.appBar.height));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    auto *close = new VornIconButton(QStringLiteral("close"), QStringLiteral("Close"), 24, bar);
    connect(close, &QAbstractButton::clicked, this, [this] { leave(); });
    row->addWidget(close);
    _titleText = new VornText(composerTitle(_inputs), theme.text.titleLarge.withWeight(700)
                                                          .withColor(theme.appBar.foreground), bar);
    _titleText->setMaxLines(1);
    row->addWidget(_titleText, 1, Qt::AlignVCenter);
    _save = new TextButton(QStringLiteral("Save draft"), QString(), bar);
    connect(_save, &QAbstractButton::clicked, this, [this] { saveDraft(); });
    row->addWidget(_save);
    _attach = new VornIconButton(QStringLiteral("attach_file"), QStringLiteral("Attach"), 24, bar);
    _attach->setToolTip(QStringLiteral("Attach"));
    connect(_attach, &QAbstractButton::clicked, this, [this] { pickAndAttach(); });
    row->addWidget(_attach);
    _send = new VornIconButton(QStringLiteral("send"), QStringLiteral("Send"), 24, bar);
    _send->setToolTip(QStringLiteral("Send"));
    _send->setIconColor(theme.brand);
    connect(_send, &QAbstractButton::clicked, this, &ComposerScreen::send);
    row->addWidget(_send);
    return bar;
}

// Lays out one header line: a caption of fixed width so that the fields line up, the field taking
// the remaining width, then an optional trailing control and divider. The line takes over the
// field and the trailing widget as its children.
QWidget *ComposerScreen::headerLine(const QString &label, QWidget *field, QWidget *trailing, bool ruleBelow)
{
    const auto &theme = VornTheme::light();
    auto *line = new QWidget;
    auto *column = new QVBoxLayout(line);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 6, 0, 6);
    auto *caption = new VornText(label.toUpper(), theme.text.labelMedium.withColor(theme.muted), line);
    caption->setFixedWidth(int(theme.composer.labelColumn));
    row->addWidget(caption, 0, Qt::AlignVCenter);
    row->addWidget(field, 1, Qt::AlignVCenter);
    if (trailing != nullptr) {
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    column->addLayout(row);
    if (ruleBelow) {
        column->addWidget(rule(line));
    }
    // Screen readers get the label as written, not the upper-case form shown in the caption.
    field->setAccessibleName(label);
    return line;
}

QWidget *ComposerScreen::buildHeader()
{
    auto *lines = new QWidget;
    auto *column = new QVBoxLayout(lines);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _fromHolder = new QWidget;
    auto *fromRow = new QHBoxLayout(_fromHolder);
    fromRow->setContentsMargins(0, 0, 0, 0);
    _fromLabel = new VornText(QString(), VornTheme::light().text.bodyMedium, _fromHolder);
    fromRow->addWidget(_fromLabel);
    _fromChoice = new QComboBox(_fromHolder);
    _fromChoice->setAccessibleName(QStringLiteral("From"));
    fromRow->addWidget(_fromChoice, 1);
    fromRow->addStretch(0);
    // activated fires only when the user picks an entry, so the setCurrentIndex() in followFrom()
    // does not come back here. The address is taken from _identities by index because the shown
    // text may carry a team suffix; the entries must therefore stay in the same order as
    // _identities.
    connect(_fromChoice, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < _identities.size()) {
            _sender = _identities.at(index).address;
            followFrom();
        }
    });
    column->addWidget(headerLine(QStringLiteral("From"), _fromHolder, nullptr, true));

    _to = bareField(QStringLiteral("name@example.com"), lines);
    _copiesButton = new TextButton(QStringLiteral("Cc, Bcc"), QString(), lines);
    connect(_copiesButton, &QAbstractButton::clicked, this, &ComposerScreen::showCopies);
    column->addWidget(headerLine(QStringLiteral("To"), _to, _copiesButton, true));
    _cc = bareField(QString(), lines);
    _ccLine = headerLine(QStringLiteral("Cc"), _cc, nullptr, true);
    column->addWidget(_ccLine);
    _bcc = bareField(QStringLiteral("Never appears in the message headers"), lines);
    _bccLine = headerLine(QStringLiteral("Bcc"), _bcc, nullptr, true);
    column->addWidget(_bccLine);
    _subject = bareField(QString(), lines);
    column->addWidget(headerLine(QStringLiteral("Subject"), _subject, nullptr, false));
    return new vorn::ui::VornPanel(lines, 16);
}

// Puts the starting values from _start into the fields. hasContent() compares against the same
// values, so text set here does not count as an edit.
void ComposerScreen::fill()
{
    _to->setText(_start.to);
    _cc->setText(_start.cc);
    _bcc->setText(_start.bcc);
    _subject->setText(_start.subject);
    _body->setPlainText(_start.body);
    _copiesShown = _start.showCopies;
    // A reply starts above the quote; a forward above its block.
    QTextCursor cursor = _body->textCursor();
    cursor.movePosition(QTextCursor::Start);
    _body->setTextCursor(cursor);
}

void ComposerScreen::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
    // A page can be shown more than once; the flag keeps the addresses from being fetched again
    // and the focus from being moved away from where the user was.
    if (!_identitiesAsked) {
        _identitiesAsked = true;
        // After the first frame, as the user sees the page.
        QTimer::singleShot(0, this, [this] { loadIdentities(); });
        (_to->text().isEmpty() ? static_cast<QWidget *>(_to) : _body)->setFocus();
    }
}

// Fetches the addresses the user may send from and picks the starting one. An API failure falls
// back to the account's primary address; with other failures _sender stays as it was, and if that
// is empty, send() and saveDraft() refuse with kNoSender.
QCoro::Task<void> ComposerScreen::loadIdentities()
{
    const QPointer<ComposerScreen> self(this);
    std::optional<QList<SendingIdentity>> loaded;
    bool apiFailure = false;
    try {
        loaded = co_await _repository.identities();
    } catch (const ApiException &) {
        apiFailure = true;
    } catch (const std::exception &) {
    }
    // The page may have been destroyed while the request ran, so no member may be touched before
    // this check.
    if (!self) {
        co_return;
    }
    if (loaded) {
        _identities = *loaded;
        const auto primary = std::find_if(_identities.cbegin(), _identities.cend(),
                                          [](const SendingIdentity &identity) { return identity.isPrimary; });
        // The identity marked primary wins, else the first in the list. With three identities of
        // which the second is primary, the second is chosen; with none marked, the first; with an
        // empty list the sender is empty and sending is refused.
        _sender = primary != _identities.cend() ? primary->address
                                                : (_identities.isEmpty() ? QString() : _identities.first().address);
    } else if (apiFailure) {
        const auto &account = _session.state().account;
        _sender = account ? account->primaryAddress : QString();
    }
    _identitiesLoaded = true;
    followFrom();
}

// Brings the sender line in step with _identities and _sender. Two or more identities show the
// drop-down, fewer show a plain label. It also runs before the identities arrive, when the list is
// empty and the label reads "…".
void ComposerScreen::followFrom()
{
    const auto &theme = VornTheme::light();
    const auto isTeam = [this](const QString &address) {
        return std::any_of(_identities.cbegin(), _identities.cend(), [&](const SendingIdentity &identity) {
            return identity.isTeam && identity.address == address;
        });
    };
    const bool choice = _identities.size() >= 2;
    _fromChoice->setVisible(choice);
    _fromLabel->setVisible(!choice);
    if (choice) {
        // Refilled only when the number of entries differs, so picking another sender does not
        // rebuild the list.
        if (_fromChoice->count() != _identities.size()) {
            _fromChoice->clear();
            for (const SendingIdentity &identity : std::as_const(_identities)) {
                _fromChoice->addItem(identity.isTeam ? identity.address + QStringLiteral("  · TEAM") : identity.address);
            }
        }
        // Stays -1 when no identity has the sender's address, which leaves the drop-down with
        // nothing selected instead of showing a wrong address.
        int current = -1;
        for (int i = 0; i < _identities.size(); ++i) {
            if (_identities.at(i).address == _sender) {
                current = i;
            }
        }
        _fromChoice->setCurrentIndex(current);
        _fromChoice->setStyleSheet(isTeam(_sender) ? QStringLiteral("QComboBox { color: %1; font-weight: bold; }")
                                                         .arg(theme.composer.teamText.name())
                                                   : QString());
    }
    // The size test comes first, so first() is not called on an empty list. With several
    // identities the drop-down marks the team ones itself, so the badge belongs only to the
    // single-identity case.
    const bool team = _identities.size() == 1 && _identities.first().isTeam;
    _fromLabel->setText(_sender.isEmpty() ? QStringLiteral("…") : _sender);
    _fromLabel->setStyle(team ? theme.text.bodyMedium.withWeight(700).withColor(theme.composer.teamText)
                              : theme.text.bodyMedium.withColor(theme.ink));
    // The badge is looked up among the holder's children, so repeated calls neither add a second
    // one nor need a field to remember it. Position 1 puts it right after the label.
    auto *badge = _fromHolder->findChild<vorn::ui::TeamBadge *>();
    if (team && badge == nullptr) {
        static_cast<QHBoxLayout *>(_fromHolder->layout())->insertWidget(1, new vorn::ui::TeamBadge(_fromHolder));
    } else if (!team && badge != nullptr) {
        delete badge;
    }
}

// Gives the text as shown, so it can include the team suffix or be "…"; _sender holds the bare
// address.
QString ComposerScreen::fromText() const
{
    return _identities.size() >= 2 ? _fromChoice->currentText() : _fromLabel->text();
}

QString ComposerScreen::title() const
{
    return _titleText->text();
}

// Copy lines are only ever opened here, not closed again. follow() must make the Cc line visible
// before it can take the focus.
void ComposerScreen::showCopies()
{
    _copiesShown = true;
    follow();
    _cc->setFocus();
}

// Passing nullopt clears the note. Since this runs follow(), callers must set the other state,
// such as _saving, before calling it.
void ComposerScreen::setError(std::optional<QString> error)
{
    _error = std::move(error);
    follow();
}

// Sets the buttons, copy lines, error note, saving box and attachment list from the current state,
// and is safe to repeat because it only reads that state. Code that changes _saving, _error,
// _saveStatus, _saveProgress or _copiesShown has to call it, directly or through setError(), for
// the change to show.
void ComposerScreen::follow()
{
    const bool reading = _attachments->stillReading();
    _ccLine->setVisible(_copiesShown);
    _bccLine->setVisible(_copiesShown);
    _copiesButton->setVisible(!_copiesShown);
    _save->setText(_saving ? QStringLiteral("Saving…") : QStringLiteral("Save draft"));
    // Files still being read block saving and sending, since the draft would lack them, but more
    // files may be attached meanwhile.
    _save->setEnabled(!_saving && !reading);
    _attach->setEnabled(!_saving);
    _send->setEnabled(!_saving && !reading);
    _send->setIconColor(_send->isEnabled() ? VornTheme::light().brand : VornTheme::light().muted);
    _errorNote->setVisible(_error.has_value());
    if (_error) {
        _errorNote->setMessage(*_error);
    }
    _savingBox->setVisible(_saving);
    if (const auto text = savingText()) {
        _savingText->setText(*text);
        // A range of 0 to 0 makes Qt show a busy bar without a percentage, used while the progress
        // is unknown. With a progress of 0.25 the range is 0 to 100 and the value 25.
        _savingBar->setRange(0, _saveProgress ? 100 : 0);
        _savingBar->setValue(_saveProgress ? int(std::lround(*_saveProgress * 100)) : 0);
    }
    _attachmentList->follow(!_saving);
}

QList<AttachmentCard *> ComposerScreen::attachmentCards() const
{
    return _attachmentList->cards();
}

QString ComposerScreen::attachmentsHeading() const
{
    return _attachmentList->heading();
}

// Empty unless a save is running. A status of "Uploading…" with a progress of 0.25 gives
// "Uploading… 25%"; without a progress the status stands alone.
std::optional<QString> ComposerScreen::savingText() const
{
    if (!_saving) {
        return std::nullopt;
    }
    QString text = _saveStatus.value_or(QStringLiteral("Saving draft…"));
    if (_saveProgress) {
        text += QStringLiteral(" %1%").arg(std::lround(*_saveProgress * 100));
    }
    return text;
}

// Collects the page into a draft without changing anything. It takes only the attachments that are
// ready, which is why send() and saveDraft() first check stillReading(). The reply headers come
// from _start, so edits to the fields do not detach the message from its thread.
OutgoingDraft ComposerScreen::written() const
{
    const auto &account = _session.state().account;
    OutgoingDraft draft;
    draft.from = MailAddress{account ? account->displayName : QString(), _sender};
    draft.to = parseAddressList(_to->text());
    draft.cc = parseAddressList(_cc->text());
    draft.bcc = parseAddressList(_bcc->text());
    draft.subject = _subject->text();
    draft.body = _body->toPlainText();
    draft.attachments = _attachments->readyOutgoing();
    draft.inReplyTo = _start.inReplyTo;
    draft.references = _start.references;
    return draft;
}

void ComposerScreen::attachFiles(const QStringList &paths)
{
    QList<PickedFile> files;
    for (const QString &path : paths) {
        files.append(PickedFile::fromPath(path));
    }
    _attachments->stage(files);
}

// Does nothing without a picker. The choice is awaited, so the page may be gone by the time it is
// made; an empty list means there is nothing to attach.
QCoro::Task<void> ComposerScreen::pickAndAttach()
{
    if (!_picker) {
        co_return;
    }
    const QPointer<ComposerScreen> self(this);
    const QStringList paths = co_await _picker(_pages);
    if (self && !paths.isEmpty()) {
        attachFiles(paths);
    }
}

QCoro::Task<void> ComposerScreen::saveDraft()
{
    // The button is disabled during a save, but the question on leaving can also call this, so the
    // check is needed here too.
    if (_saving) {
        co_return;
    }
    if (_attachments->stillReading()) {
        setError(kStillReading);
        co_return;
    }
    if (_sender.isEmpty()) {
        setError(kNoSender);
        co_return;
    }
    // A draft holds its files whole, never as links: it has no large work.
    OutgoingMessage message = outgoingMessage(written());
    // Set only after the refusals above, so a refused save leaves the page usable. From here until
    // the save ends, follow() keeps the save, attach and send buttons disabled.
    _saving = true;
    _saveStatus = QStringLiteral("Encrypting…");
    _saveProgress.reset();
    _error.reset();
    follow();

    const QPointer<ComposerScreen> self(this);
    // Holds a guarded pointer instead of this, because the upload may report progress after the
    // page is gone.
    const ProgressCallback progress = [self](qint64 sent, qint64 total) {
        if (!self) {
            return;
        }
        self->_saveStatus = QStringLiteral("Uploading…");
        // A total below 1 gives no fraction, which avoids dividing by zero and shows the busy bar.
        // Otherwise 512 of 2048 bytes gives 0.25, and a sent count above the total is held at 1.
        self->_saveProgress = total < 1 ? std::nullopt : std::optional<double>(std::clamp(double(sent) / total, 0.0, 1.0));
        self->follow();
    };
    std::optional<QString> savedId;
    std::optional<QString> failure;
    try {
        QCoro::Task<QString> saving = _repository.saveDraft(std::move(message), progress, _draftId);
        savedId = co_await saving;
    } catch (const ApiException &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    // Cleared before the failure is shown, so that the follow() inside setError() enables the
    // buttons again and the user can retry with the text still in place.
    _saving = false;
    _saveStatus.reset();
    _saveProgress.reset();
    if (failure) {
        setError(failure);
        co_return;
    }
    _draftId = savedId;
    // Must be set before finish(), as requestLeave() lets a saved page go without asking.
    _saved = true;
    follow();
    _pages.notify(QStringLiteral("Draft saved."), VornTheme::light().composer.noticeMs);
    finish(true);
}

// Checks the message, gives it to the outgoing queue and closes the page. A refusal sets the error
// note and leaves everything on the page as it was written.
void ComposerScreen::send()
{
    if (_saving || _handedOff) {
        return;
    }
    if (_attachments->stillReading()) {
        setError(kStillReading);
        return;
    }
    OutgoingDraft draft = written();
    // Divides the ready files into those carried inside the message and those handled as large
    // uploads; the body text is passed in because the split works on a budget for the whole
    // message.
    const AttachmentSplit split = splitAttachmentsByMimeBudget(draft.attachments, draft.body);
    _attachments->kickLargeUploads(); // even a send refused below starts the uploads it will need
    // One recipient in any of the three fields is enough, so a message with only Bcc passes.
    if (draft.to.isEmpty() && draft.cc.isEmpty() && draft.bcc.isEmpty()) {
        setError(kNoRecipient);
        return;
    }
    if (_sender.isEmpty()) {
        setError(kNoSender);
        return;
    }
    draft.attachments = split.inlined;
    draft.largeWork = _attachments->largeWork(split.large);
    // Set before the draft is queued: a second Ctrl+Enter then returns at the top instead of
    // queueing the message twice, and requestLeave() no longer asks.
    _handedOff = true;
    _attachments->handOff();
    // Read before the draft is moved into the queue, after which its contents can no longer be
    // relied on.
    const bool uploading = !draft.largeWork.isEmpty();
    // Not awaited: the composer closes at once; the store keeps the message within moments, and a quit waits for it.
    _mailbox.outgoing().enqueue(std::move(draft));
    if (uploading) {
        _mailbox.showOutgoing();
    }
    finish(true);
}

// Compares with the starting values instead of recording edits, so typing a word and deleting it
// again counts as unchanged. Choosing another sender does not count either.
bool ComposerScreen::hasContent() const
{
    const bool edited = _to->text() != _start.to || _cc->text() != _start.cc || _bcc->text() != _start.bcc ||
                        _subject->text() != _start.subject || _body->toPlainText() != _start.body;
    return edited || attachmentIds() != _startAttachments;
}

QStringList ComposerScreen::attachmentIds() const
{
    QStringList ids;
    for (const ComposeAttachment &item : _attachments->items()) {
        ids.append(item.id);
    }
    return ids;
}

// Returning false keeps the page open; the answer to the question then decides, through dismiss()
// or saveDraft(). A message that was sent, saved or left unchanged may go at once.
bool ComposerScreen::requestLeave()
{
    if (_handedOff || _saved || !hasContent()) {
        return true;
    }
    askBeforeLeaving();
    return false;
}

void ComposerScreen::askBeforeLeaving()
{
    // A second attempt to leave brings the open question forward instead of stacking another on
    // top.
    if (_question) {
        _question->raise();
        return;
    }
    _question = new QMessageBox(QMessageBox::Question, QStringLiteral("Leave this message?"),
                                QStringLiteral("Leave this message?"), QMessageBox::NoButton, this);
    _question->setInformativeText(QStringLiteral("What you wrote here has not been sent or saved."));
    QPushButton *discard = _question->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    QPushButton *saveIt = _question->addButton(QStringLiteral("Save draft"), QMessageBox::AcceptRole);
    QPushButton *keep = _question->addButton(QStringLiteral("Keep writing"), QMessageBox::RejectRole);
    _question->setDefaultButton(keep);
    // Enter and Escape both keep the message, so losing the text takes a deliberate choice.
    _question->setEscapeButton(keep);
    _question->setAttribute(Qt::WA_DeleteOnClose);
    // "Keep writing" needs no branch: the box closes and the page stays. After "Save draft" the
    // page closes only if the save succeeds.
    connect(_question, &QMessageBox::buttonClicked, this, [this, discard, saveIt](QAbstractButton *button) {
        if (button == discard) {
            dismiss();
        } else if (button == saveIt) {
            saveDraft();
        }
    });
    _question->open();
}

bool ComposerScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Return is the main key and Enter the one on the number pad. Other modifiers held along
        // with Ctrl do not matter, and the key is swallowed even when send() refuses, so no new
        // line slips into the body.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers().testFlag(Qt::ControlModifier)) {
            send();
            return true;
        }
    }
    return Page::eventFilter(watched, event);
}

void ComposerScreen::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void ComposerScreen::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        // Only files on this device can be attached. A drop of one local file and one web link
        // attaches the file and skips the link.
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    // Drops are ignored during a save, matching the disabled attach button, since the draft being
    // saved was already collected.
    if (!paths.isEmpty() && !_saving) {
        attachFiles(paths);
        event->acceptProposedAction();
    }
}

} // namespace quorvel
