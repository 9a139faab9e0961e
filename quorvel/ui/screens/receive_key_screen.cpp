/*
 * Builds the page that turns a picture of a code and a six-digit PIN into an unlocked vault. A
 * picture from the camera, the clipboard or a drop ends up in takePicture(), which stores it;
 * accept() then passes it with the PIN to the transfer and hands the resulting seed to the vault.
 * Three members carry the state: _picture, _busy and _done. After changing one of them, call
 * follow(), which brings the widgets in line. The waiting is done in coroutines that may outlive
 * the page, so they hold a QPointer to tell whether it still exists before they update it.
 */
#include "quorvel/ui/screens/receive_key_screen.h"

#include "quorvel/client/services/key_transfer.h"
#include "quorvel/client/store/vault.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/pairing_parts.h"
#include "vorn_ui/src/panel.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

ReceiveKeyScreen::ReceiveKeyScreen(KeyTransfer &transfer, Vault &vault, QWidget *parent)
    : Page(parent), _transfer(transfer), _vault(vault)
{
    usePageBackground(this);
    setAcceptDrops(true);
    // Kept as a replaceable function, so setCapture() can swap the source while pickCode() stays
    // the same. The bare this is valid for as long as the function is used, because the function
    // is a member of the same page.
    _capture = [this](QString title) { return captureVisualCode(this, std::move(title)); };

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new PairingFrame(QStringLiteral("Copy my key"), this);
    connect(_frame, &PairingFrame::backClicked, this, &Page::leave);
    outer->addWidget(_frame);

    // The order of the two addView() calls matters: follow() selects by index, 0 for the form and
    // 1 for the finished panel.
    _pages = new ViewSwitch;
    _pages->addView(new vorn::ui::VornPanel(buildForm(), 22));
    _backToSignIn = new FilledButton(QStringLiteral("Back to sign in"));
    connect(_backToSignIn, &QAbstractButton::clicked, this, [this] { finish(true); });
    _pages->addView(finishedPanel(QStringLiteral("verified"), QStringLiteral("Key copied"),
                                    QStringLiteral("This device can now open your mail. Sign in with your address and "
                                                   "passphrase to load the mailbox."),
                                    _backToSignIn));
    _frame->column()->addWidget(_pages);
    _frame->column()->addStretch(1);

    auto *paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, [this] { pasteCode(); });
    // Both calls write to widgets made above, so they must stay after buildForm() and the view
    // switch. They set the starting state: no error or hint, the form in front, and the accept
    // button disabled because there is no picture yet.
    showError({});
    follow();
}

QWidget *ReceiveKeyScreen::buildForm()
{
    const auto &theme = VornTheme::light();
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new VornText(QStringLiteral("On your other device"), theme.text.titleMedium.withWeight(700), form));
    column->addWidget(new VornText(QStringLiteral("Open Quorvel, go to Settings and choose \"Add another device\". It "
                                                  "will show a circle and six digits."),
                                   theme.text.bodyMedium.withColor(theme.muted), form));

    _pick = new OutlinedIconButton(QStringLiteral("Point camera at the code"), QStringLiteral("qr_code_scanner"), form);
    connect(_pick, &QAbstractButton::clicked, this, [this] { pickCode(); });
    column->addWidget(_pick);
    _paste = new TextButton(QStringLiteral("Paste picture"), QStringLiteral("content_paste"), form);
    connect(_paste, &QAbstractButton::clicked, this, [this] { pasteCode(); });
    column->addWidget(_paste, 0, Qt::AlignHCenter);

    auto *label = new VornText(QStringLiteral("PIN from the other device"), theme.text.labelLarge.withColor(theme.muted), form);
    label->setHorizontalAlignment(Qt::AlignHCenter);
    column->addWidget(label);
    _pinEdit = new QLineEdit(form);
    _pinEdit->setAccessibleName(QStringLiteral("PIN from the other device"));
    _pinEdit->setMaxLength(6);
    // Digits only: anything else typed or pasted is dropped by the validator.
    _pinEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), _pinEdit));
    _pinEdit->setAlignment(Qt::AlignCenter);
    _pinEdit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    QFont digits = theme.text.headlineSmall.font();
    digits.setWeight(QFont::DemiBold);
    digits.setLetterSpacing(QFont::AbsoluteSpacing, 7);
    _pinEdit->setFont(digits);
    _pinEdit->setMinimumHeight(56);
    _pinEdit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 12px; color: %3; }")
                                .arg(theme.scheme.surfaceContainerLow.name(), theme.stroke.name(), theme.ink.name()));
    connect(_pinEdit, &QLineEdit::returnPressed, this, [this] { accept(); });
    column->addWidget(_pinEdit);

    _error = new ErrorNote(form);
    column->addWidget(_error);
    _hint = new VornText(QString(), theme.text.bodySmall.withColor(theme.muted), form);
    column->addWidget(_hint);

    _use = new FilledButton(QStringLiteral("Use this key"), form);
    connect(_use, &QAbstractButton::clicked, this, [this] { accept(); });
    column->addWidget(_use);
    return form;
}

// Common end of a pick, a paste and a drop. A new picture replaces the earlier one and clears the
// error, which belonged to the previous attempt. Once the key is in place the call does nothing.
void ReceiveKeyScreen::takePicture(QByteArray picture)
{
    if (_done) {
        return;
    }
    // Not examined until the user accepts: a wrong picture is told apart from a wrong PIN only then.
    _picture = std::move(picture);
    showError({});
    follow();
}

// An empty result leaves the earlier picture and any shown error as they were. The callers drop
// the returned task, so the page can be deleted during the wait; self is null then and nothing is
// touched.
QCoro::Task<void> ReceiveKeyScreen::pickCode()
{
    const QPointer<ReceiveKeyScreen> self(this);
    auto capturing = _capture(QStringLiteral("Read the key code"));
    std::optional<QByteArray> picture = co_await std::move(capturing);
    if (self && picture) {
        takePicture(std::move(*picture));
    }
}

// Unlike pickCode(), reports an empty result as an error. A picture taken earlier stays in use all
// the same.
QCoro::Task<void> ReceiveKeyScreen::pasteCode()
{
    const QPointer<ReceiveKeyScreen> self(this);
    auto reading = clipboardPicture();
    std::optional<QByteArray> picture = co_await std::move(reading);
    if (!self) {
        co_return;
    }
    if (picture) {
        takePicture(std::move(*picture));
    } else {
        showError(QStringLiteral("The clipboard holds no picture. Copy a screenshot of the circle first."));
    }
}

// Accepting the drag is what makes Qt deliver the drop, so a drag without a picture, or one after
// the key was copied, does not reach dropEvent().
void ReceiveKeyScreen::dragEnterEvent(QDragEnterEvent *event)
{
    if (!_done && carriesPicture(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void ReceiveKeyScreen::dropEvent(QDropEvent *event)
{
    event->acceptProposedAction();
    // This coroutine lambda must not capture anything: the closure dies when dropEvent() returns,
    // while by-value parameters live in the coroutine frame until the reading ends. A capture
    // would be read from a destroyed object after the wait.
    auto dropped = [](QPointer<ReceiveKeyScreen> self, QCoro::Task<std::optional<QByteArray>> reading) -> QCoro::Task<void> {
        std::optional<QByteArray> picture = co_await std::move(reading);
        if (self && picture) {
            self->takePicture(std::move(*picture));
        }
    };
    dropped(QPointer<ReceiveKeyScreen>(this), pictureFrom(event->mimeData()));
}

// Reached from the button and from Enter in the PIN field. Enter is not held back by a disabled
// button, so the cases without a picture, during a transfer and after success are turned away here
// as well.
QCoro::Task<void> ReceiveKeyScreen::accept()
{
    if (!_picture || _busy || _done) {
        co_return;
    }
    const QString pin = _pinEdit->text().trimmed();
    // The validator admits zero to six digits, so a short PIN gets this far: "1234" has size 4 and
    // is refused before the transfer is started.
    if (pin.size() != 6) {
        showError(QStringLiteral("The PIN is six digits."));
        co_return;
    }
    const QPointer<ReceiveKeyScreen> self(this);
    // Set before the first wait, so a second Enter during the transfer returns at the guard above.
    _busy = true;
    showError({});
    follow();
    std::optional<QString> failure;
    QString hint;
    try {
        auto receiving = _transfer.receive(*_picture, pin);
        crypto::SecretBytes seed = co_await std::move(receiving);
        // The vault keeps its own copy (and stores it); this one wipes itself as it leaves the block.
        auto unlocking = _vault.unlock(seed);
        co_await std::move(unlocking);
    } catch (const KeyTransferFailure &error) {
        // This kind of failure brings its own hint; for other exceptions the hint stays empty and
        // showError() hides its line.
        failure = error.message();
        hint = error.hint();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    _busy = false;
    // After a failure the picture and the PIN stay, so one wrong digit can be corrected without
    // scanning again. After success both are dropped, and _done, which nothing here resets, closes
    // takePicture() and accept().
    if (failure) {
        showError(*failure, hint);
    } else {
        _done = true;
        _pinEdit->clear();
        _picture.reset();
    }
    follow();
}

// Writes both lines each time: leaving out the hint clears the one from an earlier failure, and
// showError({}) hides both.
void ReceiveKeyScreen::showError(const QString &message, const QString &hint)
{
    _error->setMessage(message);
    _error->setVisible(!message.isEmpty());
    _hint->setText(hint);
    _hint->setVisible(!hint.isEmpty());
}

// Derives the widgets from the state members and changes none of those, so repeated calls do no
// harm.
void ReceiveKeyScreen::follow()
{
    _pages->setCurrentIndex(_done ? 1 : 0);
    if (_picture) {
        _pick->setContent(QStringLiteral("Code captured — scan again"), QStringLiteral("check_circle"),
                          VornTheme::light().success);
    } else {
        _pick->setContent(QStringLiteral("Point camera at the code"), QStringLiteral("qr_code_scanner"));
    }
    _use->setBusy(_busy);
    _use->setEnabled(_picture.has_value() && !_busy);
    _pinEdit->setReadOnly(_busy);
}

QString ReceiveKeyScreen::title() const
{
    return _frame->title();
}

// isVisibleTo(this) asks whether the note would show once the page does, so the answer also holds
// for a page that is not on screen. A hidden note gives an empty string.
QString ReceiveKeyScreen::shownError() const
{
    return _error->isVisibleTo(this) ? _error->message() : QString();
}

QString ReceiveKeyScreen::shownHint() const
{
    return _hint->isVisibleTo(this) ? _hint->text() : QString();
}

} // namespace quorvel
