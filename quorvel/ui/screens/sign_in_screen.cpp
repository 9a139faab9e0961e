/*
 * Builds the sign-in form once, with both steps in it, and shows the one the session's state calls
 * for. Input goes out through submitPassphrase() and submitCode(), which hand the field texts to
 * the SessionController and take no result back. The answer arrives through its changed signal:
 * follow() reads the state again and sets the step, texts, error note, busy buttons and focus. No
 * click handler switches the step itself, so a new session status that needs its own view has to
 * be handled in follow().
 */
#include "quorvel/ui/screens/sign_in_screen.h"

#include "quorvel/client/controllers/session_controller.h"
#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/brand_icon.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/panel.h"
#include "vorn_ui/src/secret_field.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

namespace {
// Widest the visible column may get, in pixels, with the shadow margins not counted.
constexpr int kMaxWidth = 440;

VornText *mutedText(const QString &text, QWidget *parent, bool centred = false)
{
    const auto &theme = VornTheme::light();
    auto *label = new VornText(text, theme.text.bodyMedium.withColor(theme.muted), parent);
    if (centred) {
        label->setHorizontalAlignment(Qt::AlignHCenter);
    }
    return label;
}
} // namespace

SignInScreen::SignInScreen(SessionController &session, std::function<void()> onCopyKey, QWidget *parent)
    : QWidget(parent), _session(session)
{
    const auto &theme = VornTheme::light();
    usePageBackground(this);

    auto *scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus); // a container: Tab goes to the controls inside
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto *canvas = new QWidget;
    canvas->setAutoFillBackground(false);
    auto *centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(0, 32, 0, 32);
    auto *content = new QWidget(canvas);
    // The panel's shadow is painted by this widget, so it keeps room for the shadow around the 440-wide column.
    const QMarginsF shadow = vorn::ui::shadowExtent(theme.panelStyle.shadow);
    // The margins set below take back what is added here. With a shadow reaching 20 pixels to each
    // side, the widget may be 480 wide and its margins use 40, which leaves the column its 440.
    content->setMaximumWidth(kMaxWidth + int(shadow.left() + shadow.right()));
    centre->addWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(int(shadow.left()), 0, int(shadow.right()), int(shadow.bottom()));
    column->setSpacing(0);
    // This stretch and the one after the last button share the spare height, which centres the
    // form in a tall window. In a short one they shrink to nothing and the scroll area takes over.
    column->addStretch(1);

    column->addWidget(new vorn::ui::AppBrandIcon(theme.brandIcon.mastheadSize, content), 0, Qt::AlignHCenter);
    column->addSpacing(18);
    _title = new VornText(QString(), theme.text.headlineSmall.withWeight(700), content);
    _title->setHorizontalAlignment(Qt::AlignHCenter);
    column->addWidget(_title);
    column->addSpacing(6);
    _subtitle = mutedText(QString(), content, true);
    column->addWidget(_subtitle);
    column->addSpacing(24);

    _steps = new QWidget;
    _steps->setObjectName(QStringLiteral("signInSteps"));
    auto *stepColumn = new QVBoxLayout(_steps);
    stepColumn->setContentsMargins(0, 0, 0, 0);
    stepColumn->setSpacing(0);
    // Both steps are created here and live as long as the screen; changing step only shows one and
    // hides the other.
    _passphraseStep = buildPassphraseStep();
    _codeStep = buildCodeStep();
    stepColumn->addWidget(_passphraseStep);
    stepColumn->addWidget(_codeStep);
    _codeStep->hide();
    column->addWidget(new vorn::ui::VornPanel(_steps, 22, 26, content));
    column->addSpacing(12);

    _copyKey = new TextButton(QStringLiteral("Copy my key from another device"), QStringLiteral("qr_code_scanner"), content);
    // Tested before the move below, because a moved-from function is in an unspecified state. An
    // empty one is not connected, since calling it would throw std::bad_function_call.
    _copyKey->setEnabled(bool(onCopyKey));
    if (onCopyKey) {
        connect(_copyKey, &QAbstractButton::clicked, this, std::move(onCopyKey));
    }
    column->addWidget(_copyKey, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(canvas);

    // The session may already be waiting for a code when the screen is built, so the current state
    // is drawn right away instead of at the next change. follow() reaches into both steps and must
    // therefore come after they are built.
    connect(&_session, &SessionController::changed, this, &SignInScreen::follow);
    follow();
}

QWidget *SignInScreen::buildPassphraseStep()
{
    const auto &theme = VornTheme::light();
    auto *step = new QWidget;
    auto *column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    _address = new TextField(QStringLiteral("Email address"),
                             QStringLiteral("you@") + QStringLiteral(QUORVEL_MAIL_DOMAIN), step);
    _address->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    column->addWidget(_address);

    _passphrase = new TextField(QStringLiteral("Passphrase"), QString(), step, FieldKind::secret);
    _passphrase->edit()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // Two buttons stand in for one toggle: setPassphraseHidden() shows the one that undoes the
    // current state and hides the other.
    _reveal = _passphrase->addTrailingButton(QStringLiteral("visibility"), QStringLiteral("Show"));
    _conceal = _passphrase->addTrailingButton(QStringLiteral("visibility_off"), QStringLiteral("Hide"));
    connect(_reveal, &QAbstractButton::clicked, this, [this] { setPassphraseHidden(false); });
    connect(_conceal, &QAbstractButton::clicked, this, [this] { setPassphraseHidden(true); });
    // Uses the field and both buttons, so it has to follow their creation. It sets the starting
    // state, with the text masked and only "Show" visible.
    setPassphraseHidden(true);
    column->addWidget(_passphrase);

    // Return works through the form as a user would: from the address it moves to the passphrase,
    // and from there it submits, just like the button.
    connect(_address->edit(), &QLineEdit::returnPressed, this, [this] { _passphrase->edit()->setFocus(); });
    connect(_passphrase->edit(), &QLineEdit::returnPressed, this, &SignInScreen::submitPassphrase);

    _passphraseError = new ErrorNote(step);
    _passphraseError->hide();
    column->addWidget(_passphraseError);

    _open = new FilledButton(QStringLiteral("Open my mailbox"), step);
    connect(_open, &QAbstractButton::clicked, this, &SignInScreen::submitPassphrase);
    column->addWidget(_open);

    column->addWidget(new VornText(
        QStringLiteral("Your passphrase never leaves this device. It unlocks the key that decrypts your mail here, and "
                       "the server only ever sees a separate value derived from it."),
        theme.text.bodySmall.withColor(theme.muted), step));
    return step;
}

QWidget *SignInScreen::buildCodeStep()
{
    const auto &theme = VornTheme::light();
    auto *step = new QWidget;
    auto *column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addWidget(new VornText(QStringLiteral("Open Ostrel"), theme.text.titleSmall, step));
    column->addWidget(mutedText(QStringLiteral("Enter the six digits it shows for Quorvel."), step));

    _code = new vorn::ui::SecretField(step);
    _code->setAccessibleName(QStringLiteral("Code"));
    _code->setMaxLength(6);
    // The validator drops any keystroke that is not a digit, and a seventh digit.
    _code->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), _code));
    _code->setAlignment(Qt::AlignCenter);
    // The hint only suggests a digit pad to an on-screen keyboard; the validator above does the
    // restricting.
    _code->setInputMethodHints(Qt::ImhDigitsOnly);
    QFont digits = theme.text.headlineMedium.font();
    // Absolute spacing adds a fixed 8 pixels per character, so six digits take 48 pixels more than
    // the plain font would need.
    digits.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    _code->setFont(digits);
    _code->setMinimumHeight(60);
    _code->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 12px; color: %3; }")
                             .arg(theme.scheme.surfaceContainerLow.name(), theme.stroke.name(), theme.ink.name()));
    connect(_code, &QLineEdit::returnPressed, this, &SignInScreen::submitCode);
    column->addWidget(_code);

    _codeError = new ErrorNote(step);
    _codeError->hide();
    column->addWidget(_codeError);

    _continue = new FilledButton(QStringLiteral("Continue"), step);
    connect(_continue, &QAbstractButton::clicked, this, &SignInScreen::submitCode);
    column->addWidget(_continue);

    _otherAccount = new TextButton(QStringLiteral("Use a different account"), QString(), step);
    // The click only tells the session. The passphrase step returns once the session reports a
    // status other than awaitingTotp and follow() runs.
    connect(_otherAccount, &QAbstractButton::clicked, this, [this] { _session.signOut(false); });
    column->addWidget(_otherAccount, 0, Qt::AlignHCenter);
    return step;
}

// Changes how the text is drawn, not the text itself, so the passphrase can be shown and masked
// again while typing.
void SignInScreen::setPassphraseHidden(bool hidden)
{
    _passphraseHidden = hidden;
    _passphrase->edit()->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    _reveal->setVisible(hidden);
    _conceal->setVisible(!hidden);
}

void SignInScreen::follow()
{
    const SessionState &state = _session.state();
    // Any other status counts as the passphrase step, signedIn included.
    const bool codeStep = state.status == SessionStatus::awaitingTotp;
    _codeStep->setVisible(codeStep);
    _passphraseStep->setVisible(!codeStep);
    _title->setText(codeStep ? QStringLiteral("One more step") : QStringLiteral("Quorvel"));
    _subtitle->setText(codeStep ? QStringLiteral("Two-factor keeps a stolen passphrase from being enough.")
                                : QStringLiteral("Mail nobody else can read. Not even us."));
    _copyKey->setVisible(!codeStep);

    // The state carries a single error, which belongs to the step now on view. The other step's
    // note is hidden so that an earlier message does not reappear with it.
    ErrorNote *shown = codeStep ? _codeError : _passphraseError;
    ErrorNote *other = codeStep ? _passphraseError : _codeError;
    other->hide();
    shown->setVisible(state.error.has_value());
    shown->setMessage(state.error.value_or(QString()));

    _open->setBusy(state.busy);
    _continue->setBusy(state.busy);
    // Once signed in the passphrase has done its work; the screen outlives the session and comes back after a
    // sign-out, so the field must not keep it.
    if (state.status == SessionStatus::signedIn && !_passphrase->text().isEmpty()) {
        wipeField(_passphrase->edit());
    }

    // Focus moves only when the step changes. If the session reports busy and then an error during
    // the code step, both calls find _codeStepShown already true and leave the cursor alone. The
    // first call on the passphrase step moves nothing either; showEvent() places that cursor.
    if (codeStep && !_codeStepShown) {
        _code->setFocus();
    } else if (!codeStep && _codeStepShown) {
        _address->edit()->setFocus();
    }
    // Updated last, because the comparison above needs the step from the previous call.
    _codeStepShown = codeStep;
}

void SignInScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first thing to type is the address: the cursor waits there unless a field already holds it.
    QWidget *focused = focusWidget();
    if (!onCodeStep() && (focused == nullptr || !isAncestorOf(focused))) {
        _address->edit()->setFocus(Qt::OtherFocusReason);
    }
}

void SignInScreen::submitPassphrase()
{
    // Return in the field calls this without going through the button, so the busy state is
    // checked here as well: a second Return during a request does nothing.
    if (_session.state().busy) {
        return;
    }
    // Takes the cursor out of the field before the request starts, so further keystrokes do not
    // land in it. There may be no focused child, hence the null check.
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    _session.signIn(_address->text(), _passphrase->text());
}

void SignInScreen::submitCode()
{
    if (_session.state().busy) {
        return;
    }
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    // The length is not checked on this screen: the validator also accepts fewer than six digits,
    // so "123" is passed on as typed and the session decides.
    _session.submitTotp(_code->text().trimmed());
}

bool SignInScreen::onCodeStep() const
{
    // isHidden() reflects what follow() last set, even before the screen itself is shown.
    // isVisible() would be false then for either step.
    return !_codeStep->isHidden();
}

QString SignInScreen::title() const
{
    return _title->text();
}

QString SignInScreen::shownError() const
{
    ErrorNote *note = onCodeStep() ? _codeError : _passphraseError;
    // isVisibleTo() asks whether the note would show if this screen were shown, so the error can
    // be read from a screen that is not on display. A hidden note gives an empty string, whatever
    // message it holds.
    return note->isVisibleTo(this) ? note->message() : QString();
}

} // namespace quorvel
