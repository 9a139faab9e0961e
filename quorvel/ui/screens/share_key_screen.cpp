/*
 * Shows one key transfer offer at a time, its picture beside its PIN, and replaces the pair when
 * it expires. refresh() awaits the service and stores either an offer or an error; tick() runs
 * once a second, drops an expired offer and starts the next request. follow() redraws the widgets
 * from _offer and _error, so a change to either needs a follow() after it. Both coroutines can
 * resume after the page is gone, which is why they hold a QPointer to it and test that before
 * touching a member.
 */
#include "quorvel/ui/screens/share_key_screen.h"

#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/pairing_parts.h"
#include "quorvel_crypto/src/errors.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/chip.h"
#include "vorn_ui/src/panel.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QSaveFile>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

namespace {

// Side in pixels shared by the error, loader and code pages, so the widgets below do not move when
// the pages swap.
constexpr int kSquareSide = 300;

// Puts one space between neighbouring characters and none at the ends: "482" becomes "4 8 2", and
// an empty PIN stays empty.
QString spacedDigits(const QString &pin)
{
    QStringList digits;
    for (const QChar c : pin) {
        digits.append(c);
    }
    return digits.join(QLatin1Char(' '));
}

QWidget *stepsPanel()
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new NumberedStep(1, QStringLiteral("Install Quorvel on the other device and sign in there."), body));
    column->addWidget(new NumberedStep(2, QStringLiteral("Choose \"Copy my key from another device\"."), body));
    column->addWidget(new NumberedStep(3, QStringLiteral("Point it at this code, then type the PIN below."), body));
    return new vorn::ui::VornPanel(body, 18);
}

} // namespace

ShareKeyScreen::ShareKeyScreen(KeyTransfer &transfer, QWidget *parent) : Page(parent), _transfer(transfer)
{
    const auto &theme = VornTheme::light();
    usePageBackground(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new PairingFrame(QStringLiteral("Add another device"), this);
    connect(_frame, &PairingFrame::backClicked, this, &Page::leave);
    outer->addWidget(_frame);
    QVBoxLayout *column = _frame->column();

    column->addWidget(stepsPanel());

    auto *body = new QWidget;
    auto *inner = new QVBoxLayout(body);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(8);
    // The order of the addWidget() calls on this stack matters: index 0 is the error, 1 the
    // loader, 2 the code. follow() and the shows... and shownError() queries use these numbers
    // directly.
    _square = new QStackedWidget(body);
    _square->setFixedSize(kSquareSide, kSquareSide);
    _errorText = new VornText(QString(), theme.text.bodyMedium.withColor(theme.scheme.error));
    _errorText->setHorizontalAlignment(Qt::AlignHCenter);
    auto *errorBox = new QWidget;
    auto *errorColumn = new QVBoxLayout(errorBox);
    errorColumn->addStretch(1);
    errorColumn->addWidget(_errorText);
    errorColumn->addStretch(1);
    _square->addWidget(errorBox);
    auto *loaderBox = new QWidget;
    auto *loaderColumn = new QVBoxLayout(loaderBox);
    _loader = new vorn::ui::BirdLoader(40, QStringLiteral("Loading"), loaderBox);
    loaderColumn->addWidget(_loader, 0, Qt::AlignCenter);
    _square->addWidget(loaderBox);
    _code = new CodePictureView;
    _square->addWidget(_code);
    inner->addWidget(_square, 0, Qt::AlignHCenter);

    auto *caption = new VornText(QStringLiteral("PIN"), theme.text.labelMedium.withColor(theme.muted), body);
    caption->setHorizontalAlignment(Qt::AlignHCenter);
    inner->addWidget(caption);
    _pin = new VornText(QString(), theme.text.headlineMedium.withSize(30).withWeight(700).withLetterSpacing(4), body);
    _pin->setHorizontalAlignment(Qt::AlignHCenter);
    inner->addWidget(_pin);
    _chip = new vorn::ui::VornChip(QStringLiteral("Getting a new code"), theme.brand, QStringLiteral("timer"), body);
    inner->addWidget(_chip, 0, Qt::AlignHCenter);
    _save = new TextButton(QStringLiteral("Save picture…"), QStringLiteral("download"), body);
    connect(_save, &QAbstractButton::clicked, this, [this] { askWhereToSave(); });
    inner->addWidget(_save, 0, Qt::AlignHCenter);
    column->addWidget(new vorn::ui::VornPanel(body, 22));

    column->addWidget(new VornText(QStringLiteral("Only ever show this to a screen you own. Anyone who reads both the "
                                                  "code and the PIN can read your mail."),
                                   theme.text.bodySmall.withColor(theme.muted)));
    column->addStretch(1);

    _timer = new QTimer(this);
    _timer->setInterval(1000);
    connect(_timer, &QTimer::timeout, this, &ShareKeyScreen::tick);
    // Must come after all widgets are built, since follow() writes to them. refresh() starts
    // running when called, and dropping its Task does not stop it.
    follow();
    refresh();
    _timer->start();
}

QCoro::Task<void> ShareKeyScreen::refresh()
{
    const QPointer<ShareKeyScreen> self(this);
    // Each run takes its own number. A run that finds a later number after the wait leaves
    // everything alone, _refreshing included, because that flag then belongs to the newer run.
    const int serial = ++_serial;
    _refreshing = true;
    std::optional<KeyTransferOffer> offer;
    QString error;
    // Failures are turned into text here because nobody awaits the task to receive an exception.
    // Only locals are written until the check below.
    try {
        auto creating = _transfer.createOffer();
        offer = co_await std::move(creating);
    } catch (const KeyTransferFailure &failure) {
        error = failure.message();
    } catch (const StateError &failure) {
        error = failure.message();
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    if (!self || serial != _serial) {
        co_return; // closed, or a later refresh took over
    }
    _refreshing = false;
    if (offer) {
        _offer = std::move(offer);
        _error.reset();
        _renewFailed = false;
    } else {
        // _renewFailed keeps its value: still true after an expired code, so the next tick tries
        // again, but false when the very first request failed, so that error stays without a
        // retry.
        _error = error;
    }
    follow();
}

void ShareKeyScreen::tick()
{
    if (_offer && _offer->isExpired()) {
        // The lapsed code and its PIN leave the screen at once; a new pair is on its way.
        _offer.reset();
        // Set before the replacement is requested, so the condition below can start it in this
        // same tick; a successful refresh() clears it.
        _renewFailed = true;
    }
    // _refreshing keeps a slow request from being doubled: one that takes five seconds sees about
    // five ticks go by without a second request.
    if (!_offer && _renewFailed && !_refreshing) {
        refresh();
    }
    follow();
}

void ShareKeyScreen::follow()
{
    // An error wins over an offer, so after a failed save the message covers the code until a
    // successful refresh() clears _error.
    if (_error) {
        _errorText->setText(*_error);
        _square->setCurrentIndex(0);
    } else if (!_offer) {
        _square->setCurrentIndex(1);
    } else {
        _square->setCurrentIndex(2);
    }
    _code->setPicture(_offer ? _offer->picture : QByteArray());
    _pin->setText(_offer ? spacedDigits(_offer->pin) : QStringLiteral("· · · · · ·"));
    // duration_cast drops the fraction: with 12.9 seconds left the chip reads 12, and during the
    // last second it reads 0.
    const auto seconds = _offer ? std::chrono::duration_cast<std::chrono::seconds>(_offer->remaining()).count() : 0;
    _chip->setLabel(_offer ? QStringLiteral("New code in %1s").arg(seconds) : QStringLiteral("Getting a new code"));
    _save->setEnabled(_offer.has_value());
}

QCoro::Task<void> ShareKeyScreen::askWhereToSave()
{
    const QPointer<ShareKeyScreen> self(this);
    auto *dialog = new QFileDialog(this, QStringLiteral("Save picture"),
                                   QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)
                                       + QStringLiteral("/quorvel-key-code.png"),
                                   QStringLiteral("PNG pictures (*.png)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("png"));
    const QPointer<QFileDialog> guard(dialog);
    // open() returns at once, so the timer keeps ticking behind the dialog and the offer may be
    // renewed meanwhile. savePicture() writes the offer held at acceptance, not the one shown at
    // the click.
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    // The dialog is a child of the page and deletes itself on close, so both pointers are tested
    // before selectedFiles() is read. Cancelling ends here without a message.
    if (!self || !guard || result != QDialog::Accepted || guard->selectedFiles().isEmpty()) {
        co_return;
    }
    if (!savePicture(guard->selectedFiles().first())) {
        _error = QStringLiteral("The picture could not be saved there.");
        follow();
    }
}

bool ShareKeyScreen::savePicture(const QString &path) const
{
    // Up to a second can pass between expiry and the tick that drops the offer, so holding one is
    // not enough.
    if (!_offer || _offer->isExpired()) {
        return false;
    }
    // Written whole under a temporary name and renamed into place, owner-only before any byte is written: the
    // picture and the PIN together open the key.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return false;
    }
    // commit() is reached only after the whole picture was written. On a short write or -1 the
    // QSaveFile is destroyed uncommitted, and a file already at the path stays as it was.
    return file.write(_offer->picture) == _offer->picture.size() && file.commit();
}

QString ShareKeyScreen::title() const
{
    return _frame->title();
}

QString ShareKeyScreen::shownPin() const
{
    return _pin->text();
}

QString ShareKeyScreen::countdown() const
{
    return _chip->label();
}

QString ShareKeyScreen::shownError() const
{
    // The label keeps its last message after the error is cleared, so the page index decides
    // whether there is one to report.
    return _square->currentIndex() == 0 ? _errorText->text() : QString();
}

bool ShareKeyScreen::showsCode() const
{
    return _square->currentIndex() == 2 && _code->hasPicture();
}

bool ShareKeyScreen::showsLoader() const
{
    return _square->currentIndex() == 1;
}

} // namespace quorvel
