#pragma once
// The home screen of a signed-in user: the folder rail, the list of the selected folder (or the Outgoing list) and,
// on wide windows, the selected message beside the list. A view of the mailbox and session controllers: all mail
// state lives in the mailbox controller; the screen keeps only which message is selected and whether the drawer is
// open. It starts the mailbox controller once, when it is built.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/ui/components/mail_shortcuts.h"
#include "quorvel/ui/screens/composer_screen.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;

namespace vorn::ui {
class VornIconButton;
class VornText;
} // namespace vorn::ui

namespace quorvel {

struct AppScope;
class FolderRail;
class Page;
class PageStack;
class SessionController;
class MailboxController;
class MessageList;
class OutgoingList;
class WriteButton;

/// What the back gesture (Escape, the mouse's back button) does, in order of precedence.
enum class MailboxBackAction { closeDrawer, closeMessage, showInbox, stay };

/// The back gesture's outcome: close the open drawer, else deselect the message, else stay in the inbox, else go
/// back to the inbox (from another folder or the Outgoing view).
MailboxBackAction mailboxBackAction(bool drawerOpen, bool messageSelected, bool showingOutgoing, MailFolder folder);

class MailboxScreen : public QWidget {
    Q_OBJECT
public:
    /// The window is wide from this width on: rail, list and message side by side.
    static constexpr int kWideFrom = 900;
    static constexpr int kRailWidth = 248;
    static constexpr int kListWidth = 400;

    MailboxScreen(AppScope &scope, PageStack &pages, QWidget *parent = nullptr);
    ~MailboxScreen() override;

    bool isWide() const { return _wide; }
    bool isDrawerOpen() const { return _drawerOpen; }
    const std::optional<MailEntry> &selectedEntry() const { return _selected; }

    /// How the composers opened here ask for files (tests and screenshots give their own).
    void setFilePicker(FilePicker picker) { _filePicker = std::move(picker); }
    /// Opens the composer on the page stack; the mailbox refreshes when it closes after a send or a save.
    QCoro::Task<void> compose(ComposerInputs inputs);
    void openSettings();
    void openApproval();
    Page *approvalPage();
    void openUpdates();

    /// Shows the inbox message `id` (a desktop notification was clicked), once the inbox lists it.
    void showMessage(const QString &id);
    /// Opens the thread `delta` rows below (above, when negative) the selected one in the list; the first thread
    /// when none is selected.
    void step(int delta);

    /// Handles a back gesture; returns what it did.
    MailboxBackAction back();
    void openDrawer();
    void closeDrawer();

    // What a user finds on screen.
    FolderRail *rail() const { return _rail; }
    MessageList *messageList() const { return _list; }
    OutgoingList *outgoingList() const { return _outgoing; }
    QWidget *titleBar() const { return _titleBar; }
    QString title() const;
    vorn::ui::VornIconButton *menuButton() const { return _menu; }
    vorn::ui::VornIconButton *quickLoginButton() const { return _quickLogin; }
    vorn::ui::VornIconButton *refreshButton() const { return _refresh; }
    WriteButton *composeButton() const { return _fab; }
    /// The message pane (wide) or the message screen on the message page (narrow) now shown, or null.
    QWidget *readingPane() const { return _pane; }
    /// The narrow layout's message page while it is on the page stack, else null.
    Page *messagePage() const { return _messagePage; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyLayout(bool wide);
    void placeOverlays();
    void follow();
    void select(std::optional<MailEntry> entry);
    void showPane();
    QWidget *readingPane(const MailEntry &entry, bool embedded, QWidget *parent);
    QCoro::Task<void> openDraft(MailEntry entry);
    void closeMessagePage();
    void open(const MailEntry &entry);
    void selectFolder(MailFolder folder);
    void showOutgoing();
    void bindKeys();
    /// What the message shortcuts (reply, delete, archive...) do: press the open message's own button.
    ShortcutHandlers messageKeys();
    void toggleStar();

    AppScope &_scope;
    FilePicker _filePicker;
    SessionController &_session;
    MailboxController &_mailbox;
    PageStack &_pages;
    bool _wide = false;
    bool _drawerOpen = false;
    bool _started = false;
    std::optional<MailEntry> _selected;
    QString _pendingOpenId; // a message to show once the inbox lists it

    QWidget *_main;
    QWidget *_titleBar;
    vorn::ui::VornText *_titleText;
    vorn::ui::VornIconButton *_menu;
    vorn::ui::VornIconButton *_quickLogin;
    vorn::ui::VornIconButton *_refresh;
    QWidget *_railSlot;
    QWidget *_dividerLeft;
    QStackedWidget *_listColumn;
    QWidget *_dividerRight;
    QWidget *_paneSlot;
    QWidget *_pane = nullptr;
    QPointer<Page> _messagePage; // the narrow layout's message page, directly above the mailbox
    QWidget *_drawer;        // the narrow layout's drawer: a scrim and the rail
    QWidget *_drawerPanel;
    FolderRail *_rail;
    MessageList *_list;
    OutgoingList *_outgoing;
    WriteButton *_fab;
};

} // namespace quorvel
