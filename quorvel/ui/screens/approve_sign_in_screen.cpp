/*
 * Takes a picture of the sign-in circle, has it inspected, and lets the user approve or reject the
 * request found in it. Camera, clipboard and drop all end in inspectPicture(), which stores the
 * request; approve() or decline() then answers it. The view on screen is not stored: view() works
 * it out from _done and _request, and follow() brings the widgets into line after those, _busy,
 * _chosen or the error change. The coroutines hold a QPointer to the page and test it after a
 * wait, since the user may leave meanwhile.
 */
#include "quorvel/ui/screens/approve_sign_in_screen.h"

#include "quorvel/client/platform/local_authentication.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/pairing_parts.h"
#include "vorn_ui/src/chip.h"
#include "vorn_ui/src/panel.h"
#include "vorn_ui/src/settings_choice_picker.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QMimeData>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

namespace {

QFrame *divider(QWidget *parent)
{
    // A plain frame one pixel high, coloured through its style sheet; no frame shape is set, so
    // the background is all that shows.
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(VornTheme::light().divider.name()));
    return line;
}

} // namespace

// The three build functions create the widgets that follow() writes to, so follow() can run only
// after all of them.
ApproveSignInScreen::ApproveSignInScreen(SignInApproval &approval, QString webAddress,
                                         LocalAuthentication &authentication, QWidget *parent)
    : Page(parent), _approval(approval), _authentication(authentication)
{
    usePageBackground(this);
    setAcceptDrops(true);
    _capture = [this](QString title) { return captureVisualCode(this, std::move(title)); };

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new PairingFrame(QStringLiteral("Approve a sign-in"), this);
    connect(_frame, &PairingFrame::backClicked, this, &Page::leave);
    outer->addWidget(_frame);

    _views = new ViewSwitch;
    // The order matters: follow() casts the View value to an index, so start, confirm and done
    // must be added in the order that the enum numbers them.
    _views->addView(buildStart());
    _views->addView(buildConfirm());
    _views->addView(buildDone());
    _frame->column()->addWidget(_views);
    _frame->column()->addStretch(1);
    _startText->setText(QStringLiteral("Open %1 on the computer and point this phone at the circle it shows. The camera "
                                       "reads it automatically. Your key is sealed to that browser alone, so the "
                                       "server relays something it cannot read.")
                            .arg(webAddress));

    // The shortcut belongs to the page and not to the start view, so it can fire while a request
    // is being confirmed or after the end. pasteCode() therefore does its own checking instead of
    // relying on the button being hidden.
    auto *paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, [this] { pasteCode(); });
    follow();
}

QWidget *ApproveSignInScreen::buildStart()
{
    const auto &theme = VornTheme::light();
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new VornText(QStringLiteral("Sign in without typing anything"),
                                   theme.text.titleMedium.withWeight(700), body));
    _startText = new VornText(QString(), theme.text.bodyMedium.withColor(theme.muted), body);
    column->addWidget(_startText);
    // The error note and the hint are separate widgets because only some failures come with a
    // hint; follow() shows each one only when it has text.
    _startError = new ErrorNote(body);
    column->addWidget(_startError);
    _startHint = new VornText(QString(), theme.text.bodySmall.withColor(theme.muted), body);
    column->addWidget(_startHint);
    _scan = new FilledButton(QStringLiteral("Point camera at the code"), body);
    _scan->setLeadingIcon(QStringLiteral("qr_code_scanner"));
    connect(_scan, &QAbstractButton::clicked, this, [this] { scan(); });
    column->addWidget(_scan);
    _paste = new TextButton(QStringLiteral("Paste picture"), QStringLiteral("content_paste"), body);
    connect(_paste, &QAbstractButton::clicked, this, [this] { pasteCode(); });
    column->addWidget(_paste, 0, Qt::AlignHCenter);
    return new vorn::ui::VornPanel(body, 22);
}

QWidget *ApproveSignInScreen::buildConfirm()
{
    const auto &theme = VornTheme::light();
    auto *view = new QWidget;
    auto *outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(14);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new VornText(QStringLiteral("Which match code is on the website?"),
                                   theme.text.titleMedium.withWeight(700), body));
    column->addWidget(new VornText(QStringLiteral("Pick the two digits shown in the circle. A wrong choice rejects "
                                                  "this sign-in."),
                                   theme.text.bodyMedium.withColor(theme.muted), body));
    // An empty holder that keeps the picker's place in the column. The choices differ from one
    // request to the next, so showRequest() puts a new picker in here each time.
    _pickerHolder = new QWidget(body);
    auto *holder = new QVBoxLayout(_pickerHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_pickerHolder);
    column->addWidget(divider(body));
    _website = new FactRow(QStringLiteral("language"), QStringLiteral("Website"), body);
    column->addWidget(_website);
    _browser = new FactRow(QStringLiteral("computer"), QStringLiteral("Browser"), body);
    column->addWidget(_browser);
    _whereFrom = new FactRow(QStringLiteral("place"), QStringLiteral("Where from"), body);
    column->addWidget(_whereFrom);
    _adminChip = new vorn::ui::VornChip(QStringLiteral("Administrator session"), theme.administratorSessionChip,
                                        QStringLiteral("shield"), body);
    column->addWidget(_adminChip, 0, Qt::AlignLeft);
    outer->addWidget(new vorn::ui::VornPanel(body, 22));

    outer->addWidget(new VornText(QStringLiteral("If that website is not the one you are looking at, decline. A page "
                                                 "pretending to be Quorvel cannot change what appears here."),
                                  theme.text.bodySmall.withColor(theme.muted), view));
    // The confirm view has a note of its own. Both notes receive the same _error, and follow()
    // shows the one that belongs to the current view.
    _confirmError = new ErrorNote(view);
    outer->addWidget(_confirmError);
    _approve = new FilledButton(QStringLiteral("Yes, sign in there"), view);
    connect(_approve, &QAbstractButton::clicked, this, [this] { approve(); });
    outer->addWidget(_approve);
    _decline = new TextButton(QStringLiteral("That was not me"), QString(), view);
    connect(_decline, &QAbstractButton::clicked, this, [this] { decline(); });
    outer->addWidget(_decline, 0, Qt::AlignHCenter);
    return view;
}

QWidget *ApproveSignInScreen::buildDone()
{
    _doneButton = new FilledButton(QStringLiteral("Done"));
    connect(_doneButton, &QAbstractButton::clicked, this, [this] { finish(true); });
    return finishedPanel(QStringLiteral("check_circle"), QStringLiteral("Signed in"),
                         QStringLiteral("The browser has your mailbox open. Refreshing that tab keeps the mailbox; "
                                        "closing it forgets the key."),
                         _doneButton);
}

QCoro::Task<void> ApproveSignInScreen::scan()
{
    if (_busy) {
        co_return;
    }
    const QPointer<ApproveSignInScreen> self(this);
    auto capturing = _capture(QStringLiteral("Approve a sign-in"));
    std::optional<QByteArray> picture = co_await std::move(capturing);
    // No picture means that nothing was captured, so the page stays as it was without an error.
    // pasteCode() differs here: it explains an empty clipboard.
    if (!self || !picture) {
        co_return;
    }
    auto inspecting = inspectPicture(std::move(*picture));
    co_await std::move(inspecting);
}

QCoro::Task<void> ApproveSignInScreen::pasteCode()
{
    // A paste counts only in the start view while idle. With a request on screen it would
    // otherwise replace the one that the user is comparing with the website.
    if (_busy || _request || _done) {
        co_return;
    }
    const QPointer<ApproveSignInScreen> self(this);
    auto reading = clipboardPicture();
    std::optional<QByteArray> picture = co_await std::move(reading);
    if (!self) {
        co_return;
    }
    if (!picture) {
        setError(QStringLiteral("The clipboard holds no picture. Copy a screenshot of the circle first."));
        follow();
        co_return;
    }
    auto inspecting = inspectPicture(std::move(*picture));
    co_await std::move(inspecting);
}

void ApproveSignInScreen::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt delivers a drop only after the drag was accepted here, so this is where drops are kept
    // out during reading, confirming and the finished view. dropEvent() itself does not repeat the
    // test.
    if (!_busy && !_request && !_done && carriesPicture(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void ApproveSignInScreen::dropEvent(QDropEvent *event)
{
    event->acceptProposedAction();
    // The lambda captures nothing, because its closure is gone when dropEvent() returns while the
    // coroutine may still be waiting. What it needs comes in as parameters, which are kept in the
    // coroutine's own frame.
    auto dropped = [](QPointer<ApproveSignInScreen> self,
                      QCoro::Task<std::optional<QByteArray>> reading) -> QCoro::Task<void> {
        std::optional<QByteArray> picture = co_await std::move(reading);
        if (self && picture) {
            auto inspecting = self->inspectPicture(std::move(*picture));
            co_await std::move(inspecting);
        }
    };
    // pictureFrom() is called as an argument, during the event, because Qt keeps the mime data
    // valid only until the drop has been handled. Only the task it returns is awaited later.
    dropped(QPointer<ApproveSignInScreen>(this), pictureFrom(event->mimeData()));
}

QCoro::Task<void> ApproveSignInScreen::inspectPicture(QByteArray picture)
{
    // Repeated here because the callers checked before their own wait, and another picture may
    // have begun reading in the meantime.
    if (_busy || _done) {
        co_return;
    }
    const QPointer<ApproveSignInScreen> self(this);
    _busy = true;
    setError({});
    follow();
    std::optional<SignInRequest> request;
    QString error;
    QString hint;
    try {
        auto inspecting = _approval.inspect(std::move(picture));
        request = co_await std::move(inspecting);
    } catch (const SignInApprovalFailure &failure) {
        error = failure.message();
        hint = failure.hint();
    } catch (const std::exception &failure) {
        // Not a refusal the service or the code explains: still shown, never fatal.
        error = QString::fromUtf8(failure.what());
    }
    if (!self) {
        co_return;
    }
    _busy = false;
    if (request) {
        _request = std::move(request);
        // A choice belongs to one request. Keeping the last one would enable the approve button
        // before the user has picked from the new digits.
        _chosen.reset();
        showRequest();
    } else {
        setError(error, hint);
    }
    follow();
}

// Fills the confirm view from _request, which must be set. inspectPicture() calls it just before
// follow(), so the texts are in place when the view is switched.
void ApproveSignInScreen::showRequest()
{
    const SignInRequest &request = *_request;
    // Deleting removes the old picker from the layout at once; for the first request the pointer
    // is null and the delete does nothing.
    delete _picker;
    QList<vorn::ui::SettingsChoice> choices;
    for (const QString &choice : request.matchChoices) {
        choices.append({choice, choice, QStringLiteral("pin")});
    }
    // The empty selected value means that no code is preselected, so the user has to read the
    // website before choosing.
    _picker = new vorn::ui::SettingsChoicePicker(choices, {}, _pickerHolder);
    _pickerHolder->layout()->addWidget(_picker);
    connect(_picker, &vorn::ui::SettingsChoicePicker::chosen, this, [this](const QVariant &value) {
        _chosen = value.toString();
        _picker->setSelectedValue(value);
        follow();
    });
    _website->setValue(request.originHost(), true);
    _browser->setValue(request.userAgent);
    // Empty parts are left out before joining, so the dot appears only between two known values:
    // an address without a location stands alone, and with neither the row is empty.
    QStringList where;
    for (const QString &part : {request.ip, request.approximateLocation}) {
        if (!part.isEmpty()) {
            where.append(part);
        }
    }
    _whereFrom->setValue(where.join(QStringLiteral(" · ")));
}

QCoro::Task<void> ApproveSignInScreen::approve()
{
    if (!_request || !_chosen || _busy) {
        co_return;
    }
    const QPointer<ApproveSignInScreen> self(this);
    // Copies, because the members can be reset or replaced during the waits below, while the code
    // compared and the code sent must belong to the same request.
    const SignInRequest request = *_request;
    const QString chosen = *_chosen;
    // The comparison comes before the identity check, so a wrong pick never prompts for it. If the
    // website shows 47 and the user picks 12, the request is rejected; resetting _request makes
    // view() return start, where the message asks for a new circle.
    if (chosen != request.matchCode) {
        auto rejecting = _approval.reject(request);
        co_await std::move(rejecting);
        if (!self) {
            co_return;
        }
        _request.reset();
        _chosen.reset();
        setError(QStringLiteral("That code does not match the website. Scan a new circle."));
        follow();
        co_return;
    }
    auto confirming = confirmItIsYou();
    const bool confirmed = co_await std::move(confirming);
    // If the user is not confirmed, nothing is sent and the request and the choice both remain, so
    // the button can be pressed again.
    if (!self || !confirmed) {
        co_return;
    }
    _busy = true;
    setError({});
    follow();
    // An optional instead of an empty string, so an exception without text is still treated as a
    // failure and never leads to the done view.
    std::optional<QString> failure;
    try {
        auto approving = _approval.approve(request, chosen);
        co_await std::move(approving);
    } catch (const SignInApprovalFailure &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    _busy = false;
    // A failure leaves _request set, so the confirm view stays with the error under it and the
    // choice intact for another try. On success _done is enough, because view() tests it before
    // _request.
    if (failure) {
        setError(*failure);
    } else {
        _done = true;
    }
    follow();
}

QCoro::Task<bool> ApproveSignInScreen::confirmItIsYou()
{
    if (!_authentication.isAvailable()) {
        co_return true; // nothing to ask on this platform
    }
    const QPointer<ApproveSignInScreen> self(this);
    bool confirmed = false;
    try {
        auto asking = _authentication.authenticate(QStringLiteral("Confirm it is you before signing in that browser"));
        confirmed = co_await std::move(asking);
    } catch (const std::exception &) {
        confirmed = true; // the platform failed to ask: the approval goes on, as without such a check
    }
    // Also false when the page was destroyed during the prompt, so a confirmation given too late
    // cannot be used.
    co_return confirmed && self;
}

QCoro::Task<void> ApproveSignInScreen::decline()
{
    // Without a request there is nothing to reject, and while an approval is running the two
    // answers must not cross.
    if (!_request || _busy) {
        co_return;
    }
    const QPointer<ApproveSignInScreen> self(this);
    auto rejecting = _approval.reject(*_request);
    co_await std::move(rejecting);
    if (self) {
        dismiss(); // the user has answered: no question left to ask
    }
}

// Only stores the texts; nothing shows until follow() runs. Both are replaced together, so a hint
// from an earlier failure cannot remain beside a new message.
void ApproveSignInScreen::setError(const QString &message, const QString &hint)
{
    _error = message;
    _hint = hint;
}

void ApproveSignInScreen::follow()
{
    const View shown = view();
    _views->setCurrentIndex(int(shown));
    _startError->setMessage(_error);
    _startError->setVisible(shown == View::start && !_error.isEmpty());
    _startHint->setText(_hint);
    _startHint->setVisible(shown == View::start && !_hint.isEmpty());
    _confirmError->setMessage(_error);
    _confirmError->setVisible(shown == View::confirm && !_error.isEmpty());
    _scan->setText(_busy ? QStringLiteral("Reading…") : QStringLiteral("Point camera at the code"));
    _scan->setEnabled(!_busy);
    _paste->setEnabled(!_busy);
    _adminChip->setVisible(_request && _request->adminRequested);
    // _busy covers reading a picture as well as approving, so the view is checked too: in the
    // start view it shows as "Reading…" on the scan button instead.
    _approve->setBusy(_busy && shown == View::confirm);
    // Needs a picked code as well as an idle page. The chosen handler in showRequest() calls
    // follow() so that the first pick enables the button.
    _approve->setEnabled(_chosen.has_value() && !_busy);
    _decline->setEnabled(!_busy);
}

ApproveSignInScreen::View ApproveSignInScreen::view() const
{
    if (_done) {
        return View::done;
    }
    return _request ? View::confirm : View::start;
}

QString ApproveSignInScreen::title() const
{
    return _frame->title();
}

QString ApproveSignInScreen::startText() const
{
    return _startText->text();
}

QString ApproveSignInScreen::website() const
{
    return _website->value();
}

QString ApproveSignInScreen::browser() const
{
    return _browser->value();
}

QString ApproveSignInScreen::whereFrom() const
{
    return _whereFrom->value();
}

bool ApproveSignInScreen::showsAdministratorChip() const
{
    // isVisibleTo() answers as if the page were on screen, so the result does not depend on the
    // window being shown, yet it is false when the chip or a parent between it and the page is
    // hidden.
    return _adminChip->isVisibleTo(this);
}

QString ApproveSignInScreen::shownError() const
{
    // Reads the note of the current view only. After a failed approval that is the confirm note;
    // after a mismatched code the request is gone, so it is the start note. In the done view
    // follow() has hidden the confirm note and the result is empty.
    return view() == View::start ? (_startError->isVisibleTo(this) ? _startError->message() : QString())
                                 : (_confirmError->isVisibleTo(this) ? _confirmError->message() : QString());
}

QString ApproveSignInScreen::shownHint() const
{
    return _startHint->isVisibleTo(this) ? _startHint->text() : QString();
}

} // namespace quorvel
