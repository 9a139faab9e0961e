/*
 * Shows the account, a list of doors to other pages and the actions for this device, and runs
 * those actions. The constructor builds everything once; later, session changes go through
 * rebuildAccount() and update changes through followUpdates(), which rewrite just their own
 * widgets. A click either opens a page made by one of the SettingsDoors functions or starts a
 * coroutine for the passphrase, the downloaded messages or the sign-out. Those coroutines may
 * outlive the page, so they hold a QPointer to it. The passphrase dialog checks the new passphrase
 * before it closes, and the typed texts are wiped from its fields.
 */
#include "quorvel/ui/screens/settings_screen.h"

#include "quorvel/client/controllers/app_update_controller.h"
#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/client/controllers/session_controller.h"
#include "quorvel/client/store/local_db.h"
#include "quorvel/ui/components/dialog_result.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/format_bytes.h"
#include "quorvel/ui/components/settings_door_tile.h"
#include "quorvel_base/version.h"
#include "quorvel_crypto/src/bytes.h"
#include "vorn_ui/src/chip.h"
#include "vorn_ui/src/panel.h"
#include "vorn_ui/src/secret_field.h"
#include "vorn_ui/src/settings.h"
#include "vorn_ui/src/settings_about_hero.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

namespace {

constexpr int kNoticeMs = 4000;

// The label serves as placeholder and as accessible name, because the field has no separate label
// widget and the placeholder disappears once something is typed.
QLineEdit *hiddenField(const QString &label, QWidget *parent)
{
    auto *field = new vorn::ui::SecretField(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    return field;
}

// Upper-cases the text for display, so "Your key" appears as "YOUR KEY"; the door list keeps the
// normal spelling, and that is what the constructor compares.
VornText *sectionTitle(const QString &text, QWidget *parent)
{
    const auto &theme = VornTheme::light();
    return new VornText(text.toUpper(), theme.text.labelMedium.withWeight(700).withColor(theme.muted), parent);
}

// An update counts only when its build number is strictly higher: with 41 installed, a latest of
// 42 gives "... is available", while 41, or no known latest build, gives the plain title.
QString updateTitle(const UpdateSnapshot &snapshot)
{
    if (snapshot.latest && snapshot.latest->buildNumber > snapshot.installedBuildNumber) {
        return QStringLiteral("%1 is available").arg(snapshot.latest->label);
    }
    return QStringLiteral("Check for updates");
}

} // namespace

// Returns the first problem found, or nothing when the change may go ahead. Length is tested
// before equality, so an 11-character passphrase with a wrong repeat gets the length message.
// Because code units are counted, a character outside the basic plane counts as two, and six such
// emoji pass. The current passphrase is not examined here; it goes to the session as typed.
std::optional<QString> passphraseChangeProblem(const QString &next, const QString &repeated)
{
    if (next.size() < 12) { // UTF-16 code units, as the service counts them
        return QStringLiteral("Use at least 12 characters. This passphrase is the only thing standing between a "
                              "stolen backup and your mail.");
    }
    if (repeated != next) {
        return QStringLiteral("The two new passphrases do not match.");
    }
    return std::nullopt;
}

PassphraseDialog::PassphraseDialog(QWidget *parent) : QDialog(parent)
{
    const auto &theme = VornTheme::light();
    setWindowTitle(QStringLiteral("Change passphrase"));
    setAccessibleName(QStringLiteral("Change passphrase"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    column->addWidget(new VornText(QStringLiteral("Change passphrase"), theme.dialog.title, this));
    _current = hiddenField(QStringLiteral("Current passphrase"), this);
    _next = hiddenField(QStringLiteral("New passphrase"), this);
    _repeat = hiddenField(QStringLiteral("Repeat it"), this);
    for (QLineEdit *field : {_current, _next, _repeat}) {
        column->addWidget(field);
    }
    // Stays hidden until submit() has a problem to show; errorText() relies on this hidden state.
    _error = new VornText(QString(), theme.text.bodySmall.withColor(theme.scheme.error), this);
    _error->hide();
    column->addWidget(_error);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *change = buttons->addButton(QStringLiteral("Change"), QDialogButtonBox::AcceptRole);
    change->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, &PassphraseDialog::submit);
    connect(_current, &QLineEdit::returnPressed, _next, qOverload<>(&QWidget::setFocus));
    connect(_next, &QLineEdit::returnPressed, _repeat, qOverload<>(&QWidget::setFocus));
    connect(_repeat, &QLineEdit::returnPressed, this, &PassphraseDialog::submit);
    _current->setFocus();
}

// Covers the cancelled dialog, whose fields changePassphrase() does not wipe. The body runs before
// Qt deletes the child widgets, so the three fields still exist here.
PassphraseDialog::~PassphraseDialog()
{
    for (QLineEdit *field : {_current, _next, _repeat}) {
        wipeField(field);
    }
}

// isHidden() looks at the label's own flag rather than at what is on screen, so the text can also
// be read while the dialog itself is not shown.
QString PassphraseDialog::errorText() const
{
    return _error->isHidden() ? QString() : _error->text();
}

// Checks the new passphrase before accepting, so a problem leaves the dialog open with the typed
// texts in place.
void PassphraseDialog::submit()
{
    if (const auto problem = passphraseChangeProblem(_next->text(), _repeat->text())) {
        _error->setText(*problem);
        _error->show();
        return;
    }
    accept();
}

SettingsScreen::SettingsScreen(SessionController &session, MailboxController &mailbox, LocalDb &database,
                               AppUpdateController &updates, PageStack &pages, SettingsDoors doors, QWidget *parent)
    : Page(parent), _session(session), _mailbox(mailbox), _database(database), _updates(updates), _pages(pages),
      _doors(std::move(doors))
{
    const auto &theme = VornTheme::light();
    auto *scroller = new QScrollArea;
    scroller->setFocusPolicy(Qt::NoFocus); // a container: Tab goes to the controls inside
    scroller->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport. With the horizontal bar switched off, a child
    // with a larger minimum width would be cut off with no way to scroll to it.
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area, its viewport and the content are all left unpainted so that the page behind
    // shows through; filling any one of them would cover it.
    scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroller->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(16, 8, 16, 24);
    list->setSpacing(10);
    list->addWidget(new vorn::ui::SettingsAboutHero(QStringLiteral("Quorvel"),
                                                    QString::fromLatin1(kAppVersionLabel), content));

    auto *account = new QWidget;
    auto *accountColumn = new QVBoxLayout(account);
    accountColumn->setContentsMargins(0, 0, 0, 0);
    accountColumn->setSpacing(4);
    _name = new VornText(QString(), theme.text.titleMedium.withWeight(700).withColor(theme.ink), account);
    _address = new VornText(QString(), theme.text.bodyMedium.withColor(theme.muted), account);
    _chipRow = new QWidget(account);
    // Constructing the layout with the row as its parent installs it there, so no pointer is kept
    // and later code reaches it through _chipRow->layout().
    new QHBoxLayout(_chipRow);
    _chipRow->layout()->setContentsMargins(0, 6, 0, 0);
    _chipRow->layout()->setSpacing(6);
    accountColumn->addWidget(_name);
    accountColumn->addWidget(_address);
    accountColumn->addWidget(_chipRow);
    _accountPanel = new vorn::ui::VornPanel(account, 18);
    list->addWidget(_accountPanel);

    // One row of the list below. The texts are string literals, so the bare pointers stay valid,
    // and action is what a click on the tile runs.
    struct Door {
        const char *section;
        const char *icon;
        const char *title;
        const char *text;
        bool destructive;
        std::function<void()> action;
    };
    // The order carries meaning. Doors of one section must be neighbours, or the loop below prints
    // their heading twice, and the updates door must come last, because _updateTile is taken from
    // the end of the list. The page functions are read from _doors at the time of the click.
    const QList<Door> doorList{
        {"Addresses", "alternate_email", "Aliases",
         "Extra addresses on your domain. Mail to any of them lands in this inbox, and you can send from them.", false,
         [this] { open(_doors.aliases); }},
        {"Your key", "qr_code_2", "Set up another device",
         "Shows a circular code that carries your mailbox key to a device standing in front of you. Never over the "
         "network.",
         false, [this] { open(_doors.shareKey); }},
        {"Your key", "laptop", "Approve a browser sign-in",
         "Scan the circle on the Quorvel sign-in page to let a browser in, after checking which site is asking.", false,
         [this] { open(_doors.approveSignIn); }},
        {"Security", "password", "Change passphrase",
         "Re-wraps your key on this device. Your mail is not re-encrypted, and the server never learns either "
         "passphrase.",
         false, [this] { changePassphrase(); }},
        {"Security", "cleaning_services", "Clear downloaded messages",
         "Removes the message bodies stored on this device. Headers stay so the list still works offline.", false,
         [this] { clearDownloaded(); }},
        {"Security", "logout", "Sign out",
         "Erases the local mailbox and destroys the key that encrypted it, so a copy of the database taken earlier "
         "stays unreadable.",
         true, [this] { signOut(); }},
        {"About", "system_update", "Check for updates",
         "Builds are verified against their published SHA-256 before anything is opened.", false,
         [this] { open(_doors.updates); }},
    };
    QString section;
    for (const Door &door : doorList) {
        // A heading is added only where the section changes: the two "Your key" doors share one,
        // and the first door gets its heading because section starts out empty.
        if (section != QLatin1String(door.section)) {
            section = QString::fromLatin1(door.section);
            list->addSpacing(8);
            list->addWidget(sectionTitle(section, content));
        }
        auto *tile = new SettingsDoorTile(QString::fromLatin1(door.icon), QString::fromUtf8(door.title),
                                      QString::fromUtf8(door.text), door.destructive, content);
        // The connection stores its own copy of the action, so it keeps working after doorList
        // goes out of scope. With this as context, Qt drops the connection when the page is
        // destroyed.
        connect(tile, &QAbstractButton::clicked, this, door.action);
        list->addWidget(tile);
        _tiles.append(tile);
    }
    // Remembered by position because the title of this tile changes, so it cannot be found by a
    // fixed title later.
    _updateTile = _tiles.last();

    auto *about = new QWidget;
    auto *aboutColumn = new QVBoxLayout(about);
    aboutColumn->setContentsMargins(0, 0, 0, 0);
    aboutColumn->addWidget(new VornText(QStringLiteral("Quorvel ") + QString::fromLatin1(kAppVersionLabel),
                                        theme.text.titleSmall.withWeight(700).withColor(theme.ink), about));
    auto *note = new VornText(QStringLiteral("Mail is encrypted on the device that wrote it and decrypted on the device "
                                             "that reads it. The server stores ciphertext and the little it cannot "
                                             "avoid knowing: who a message came from, when it arrived, and how big it "
                                             "is."),
                              theme.text.bodySmall.withColor(theme.muted), about);
    aboutColumn->addWidget(note);
    list->addSpacing(8);
    list->addWidget(new vorn::ui::VornPanel(about, 18));
    list->addStretch(1);
    // Handed over only now that the content has its layout: Qt requires the layout to be there
    // before setWidget(), or the widget does not show.
    scroller->setWidget(content);

    auto *scaffold = new vorn::ui::SettingsPageScaffold(QStringLiteral("Settings"), {}, scroller, this);
    connect(scaffold, &vorn::ui::SettingsPageScaffold::closeRequested, this, [this] { leave(); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);

    // The signals report later changes only, so both slots are also called once by hand for the
    // first fill. They write to the labels, the chip row and the update tile, all of which exist
    // by this point.
    connect(&_session, &SessionController::changed, this, &SettingsScreen::rebuildAccount);
    connect(&_updates, &AppUpdateController::changed, this, &SettingsScreen::followUpdates);
    rebuildAccount();
    followUpdates();
}

// Copes with a session that has no account: the name falls back to "Signed in", as it does for an
// empty display name, and the address becomes empty.
void SettingsScreen::rebuildAccount()
{
    const auto &theme = VornTheme::light();
    const std::optional<Account> &account = _session.state().account;
    _name->setText(account && !account->displayName.isEmpty() ? account->displayName : QStringLiteral("Signed in"));
    _address->setText(account ? account->primaryAddress : QString());
    // Empties the row, including the stretch from the previous run, whose item has no widget;
    // deleting that null pointer is harmless. Chips are deleted at once rather than later, so
    // chips() cannot find old ones beside the new.
    while (QLayoutItem *item = _chipRow->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto addChip = [this](const QString &label, const QColor &color, const QString &icon) {
        _chipRow->layout()->addWidget(new vorn::ui::VornChip(label, color, icon, _chipRow));
    };
    // A quota of zero gives no storage chip, since there is no total to set the usage against.
    if (account && account->quotaBytes > 0) {
        addChip(QStringLiteral("%1 of %2").arg(formatBytes(account->usedBytes), formatBytes(account->quotaBytes)),
                theme.brand, QStringLiteral("storage"));
    }
    // This pair always yields exactly one chip; without an account it is the "off" one.
    if (account && account->totpEnrolled) {
        addChip(QStringLiteral("Two-factor on"), theme.settingsChips.twoFactorOn, QStringLiteral("verified_user"));
    } else {
        addChip(QStringLiteral("Two-factor off"), theme.settingsChips.twoFactorOff, QStringLiteral("gpp_maybe"));
    }
    if (account && account->isAdmin) {
        addChip(QStringLiteral("Administrator"), theme.brand, QStringLiteral("shield"));
    }
    // The stretch takes up the spare width, keeping the chips together at the start of the row.
    // The cast holds because the constructor installed a QHBoxLayout there.
    static_cast<QHBoxLayout *>(_chipRow->layout())->addStretch(1);
}

// Changes the title alone; the tile's icon, text and action stay as built.
void SettingsScreen::followUpdates()
{
    _updateTile->setTitle(updateTitle(_updates.snapshot()));
}

// Compares with the title shown at the moment, so the updates tile is not found under "Check for
// updates" while a newer build is announced. Gives null when no title matches.
SettingsDoorTile *SettingsScreen::tile(const QString &title) const
{
    for (SettingsDoorTile *tile : _tiles) {
        if (tile->title() == title) {
            return tile;
        }
    }
    return nullptr;
}

// Reads the labels from the live chip widgets rather than from the account, so the result is what
// the row really holds.
QStringList SettingsScreen::chips() const
{
    QStringList labels;
    for (const auto *chip : _chipRow->findChildren<vorn::ui::VornChip *>()) {
        labels.append(chip->label());
    }
    return labels;
}

QString SettingsScreen::accountName() const { return _name->text(); }
QString SettingsScreen::accountAddress() const { return _address->text(); }

// A door without a function does nothing when clicked. The function is called on each click, not
// when the settings page is built.
void SettingsScreen::open(const std::function<Page *()> &make)
{
    if (make) {
        _pages.showPage(make());
    }
}

// Asks through the dialog, hands both passphrases to the session and reports the outcome as a
// notice. The click handler drops the returned task, so the page can disappear during either wait.
QCoro::Task<void> SettingsScreen::changePassphrase()
{
    const QPointer<SettingsScreen> self(this);
    auto *dialog = new PassphraseDialog(this);
    QCoro::Task<int> asking = awaitDialog(dialog);
    const int answer = co_await asking;
    // The page is checked first because the dialog is its child: once the page is gone, the dialog
    // pointer below must not be used.
    if (!self || answer != QDialog::Accepted) {
        co_return;
    }
    // The dialog is still there until the event loop deletes it: take the texts, then wipe its fields.
    QString current = dialog->currentField()->text();
    QString next = dialog->nextField()->text();
    wipeField(dialog->currentField());
    wipeField(dialog->nextField());
    wipeField(dialog->repeatField());
    // Stays empty on success; value_or() below then picks the success text, so one notify() call
    // serves both outcomes.
    std::optional<QString> failure;
    try {
        QCoro::Task<void> changing = _session.updatePassphrase(current, next);
        co_await changing;
    } catch (const ApiException &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Runs after success and after a caught failure alike, and before the check of self, so these
    // copies are wiped even when the page is gone. It must not move above the wait, as the session
    // is given these strings to work with.
    crypto::wipe(current);
    crypto::wipe(next);
    if (!self) {
        co_return;
    }
    _pages.notify(failure.value_or(QStringLiteral("Passphrase changed. Other devices keep working; they will need the "
                                                  "new one the next time they sign in.")),
                  kNoticeMs);
}

// Starts without asking for confirmation. When the page has gone in the meantime the clearing has
// still run, and only the notice is left out.
QCoro::Task<void> SettingsScreen::clearDownloaded()
{
    const QPointer<SettingsScreen> self(this);
    std::optional<QString> failure;
    try {
        QCoro::Task<void> clearing = _database.clearBodies();
        co_await clearing;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (self) {
        _pages.notify(failure.value_or(QStringLiteral("Downloaded messages removed.")), kNoticeMs);
    }
}

// Asks first, then resets the mailbox and signs the session out. Inside this function the name
// leave means the button, not the page's own leave().
QCoro::Task<void> SettingsScreen::signOut()
{
    const QPointer<SettingsScreen> self(this);
    // The title is also the box's text: window titles do not show on every desktop.
    auto *confirm = new QMessageBox(QMessageBox::Question, QStringLiteral("Sign out of this device?"),
                                    QStringLiteral("Sign out of this device?"), QMessageBox::NoButton, this);
    confirm->setInformativeText(QStringLiteral("The mail stored here is erased. If this is the only device holding "
                                               "your key, you will need your passphrase or another device to get back "
                                               "in."));
    QPushButton *stay = confirm->addButton(QStringLiteral("Stay"), QMessageBox::RejectRole);
    QPushButton *leave = confirm->addButton(QStringLiteral("Sign out"), QMessageBox::AcceptRole);
    // Enter and Escape both mean "Stay", so signing out takes a deliberate choice of the other
    // button.
    confirm->setDefaultButton(stay);
    confirm->setEscapeButton(stay);
    // The answer comes from comparing the clicked button, because with custom buttons the integer
    // result of a QMessageBox is not a standard code. It starts as false, so closing the box in
    // any other way counts as staying. The variable lives in the coroutine frame, so the reference
    // stays valid across the wait.
    bool yes = false;
    connect(confirm, &QMessageBox::buttonClicked, this, [&yes, leave](QAbstractButton *button) { yes = button == leave; });
    QCoro::Task<int> asking = awaitDialog(confirm);
    co_await asking;
    if (!self || !yes) {
        co_return;
    }
    _mailbox.reset();
    // Taken as local references before the wait, because the page may be destroyed while the
    // sign-out runs and its members could then no longer be read. For the same reason there is no
    // check of self afterwards: the stack has to be cleared either way. This relies on the session
    // and the stack outliving the page.
    SessionController &session = _session;
    PageStack &pages = _pages;
    QCoro::Task<void> signingOut = session.signOut(true);
    co_await signingOut;
    pages.clear(); // this page went with the others when the sign-out began; the sign-in screen is all that is left
}

} // namespace quorvel
