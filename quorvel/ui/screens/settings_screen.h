#pragma once
// Everything about the account and this device: who is signed in, storage and two-factor, the doors to aliases,
// key sharing, browser sign-in approval and updates, the passphrase change, clearing downloaded bodies and signing
// out. Redraws from the session and update controllers; keeps no state of its own.

#include "quorvel/ui/components/page_stack.h"

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLineEdit;

namespace vorn::ui {
class VornText;
} // namespace vorn::ui

namespace quorvel {

class AppUpdateController;
class LocalDb;
class MailboxController;
class SessionController;
class SettingsDoorTile;

/// The pages the settings doors open, built by whoever knows their services.
struct SettingsDoors {
    std::function<Page *()> aliases;
    std::function<Page *()> shareKey;
    std::function<Page *()> approveSignIn;
    std::function<Page *()> updates;
};

/// The new passphrase's checks: the message to show, or nothing when the pair may go to the service.
std::optional<QString> passphraseChangeProblem(const QString &next, const QString &repeated);

/// Asks for the current passphrase and the new one twice. Accepted only when the new one passes the checks; the
/// fields are cleared when the dialog goes.
class PassphraseDialog : public QDialog {
    Q_OBJECT
public:
    explicit PassphraseDialog(QWidget *parent = nullptr);
    ~PassphraseDialog() override;

    QLineEdit *currentField() const { return _current; }
    QLineEdit *nextField() const { return _next; }
    QLineEdit *repeatField() const { return _repeat; }
    QString errorText() const;
    /// Checks the fields; accepts, or shows why not.
    void submit();

private:
    QLineEdit *_current;
    QLineEdit *_next;
    QLineEdit *_repeat;
    vorn::ui::VornText *_error;
};

class SettingsScreen : public Page {
    Q_OBJECT
public:
    SettingsScreen(SessionController &session, MailboxController &mailbox, LocalDb &database,
                   AppUpdateController &updates, PageStack &pages, SettingsDoors doors, QWidget *parent = nullptr);

    /// The tile with `title`, or null.
    SettingsDoorTile *tile(const QString &title) const;
    SettingsDoorTile *updateTile() const { return _updateTile; }
    QStringList chips() const;
    QString accountName() const;
    QString accountAddress() const;

    /// The actions behind the tiles, as clicks start them.
    QCoro::Task<void> changePassphrase();
    QCoro::Task<void> clearDownloaded();
    QCoro::Task<void> signOut();

private:
    void rebuildAccount();
    void followUpdates();
    void open(const std::function<Page *()> &make);

    SessionController &_session;
    MailboxController &_mailbox;
    LocalDb &_database;
    AppUpdateController &_updates;
    PageStack &_pages;
    SettingsDoors _doors;
    QWidget *_accountPanel;
    vorn::ui::VornText *_name;
    vorn::ui::VornText *_address;
    QWidget *_chipRow;
    QList<SettingsDoorTile *> _tiles;
    SettingsDoorTile *_updateTile = nullptr;
};

} // namespace quorvel
