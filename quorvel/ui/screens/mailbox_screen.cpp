/*
 * Builds the mailbox home screen and keeps it in step with the mailbox and session controllers.
 * Controller signals lead to follow(), which copies their state into the rail, the title and the
 * list column; user input runs the other way, through handlers that call the controller or change
 * the selection. _selected is written only in select(), which has showPane() rebuild the reading
 * view when another message is meant. The layout has two forms, told apart by _wide: one folder
 * rail moves between the side slot and the drawer, and the message is either a pane beside the
 * list or a page on the stack.
 */
#include "quorvel/ui/screens/mailbox_screen.h"

#include "quorvel/client/platform/local_authentication.h"
#include "quorvel/ui/screens/aliases_screen.h"
#include "quorvel/ui/screens/approve_sign_in_screen.h"
#include "quorvel/ui/screens/composer_screen.h"
#include "quorvel/ui/screens/message_screen.h"
#include "quorvel/ui/screens/settings_screen.h"
#include "quorvel/ui/screens/share_key_screen.h"
#include "quorvel/ui/screens/update_screen.h"

#include "quorvel/client/app_scope.h"
#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/client/controllers/session_controller.h"
#include "quorvel/client/platform/date_format.h"
#include "quorvel/ui/components/folder_rail.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/message_list.h"
#include "quorvel/ui/components/outgoing_list.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/components/update_banner.h"
#include "quorvel/ui/components/write_button.h"
#include "vorn_ui/src/empty_state.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

using vorn::ui::VornTheme;

namespace {

constexpr int kDrawerWidth = 280;
constexpr int kFabMargin = 16;

// A plain child QWidget paints no background of its own, so the palette colour works only together
// with the auto-fill flag; without it the parent would show through.
QWidget *solid(QColor color, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    return widget;
}

QWidget *divider(QWidget *parent)
{
    QWidget *line = solid(VornTheme::light().divider, parent);
    line->setFixedWidth(1);
    return line;
}

/// The drawer's scrim: a click on it closes the drawer.
class Scrim : public QWidget {
public:
    // The callback is called without a check, so it must not be empty.
    Scrim(std::function<void()> onClick, QWidget *parent) : QWidget(parent), _onClick(std::move(onClick)) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), vorn::ui::withOpacity(VornTheme::light().ink, 0.32));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Every press is accepted, whatever the button, so that none travels on to the parent
        // widgets; only the left button closes the drawer.
        event->accept();
        if (event->button() == Qt::LeftButton) {
            _onClick();
        }
    }

private:
    std::function<void()> _onClick;
};

QWidget *nothingSelected(QWidget *parent)
{
    return new vorn::ui::EmptyState(QStringLiteral("mark_email_read"), QStringLiteral("Pick a message"),
                                    QStringLiteral("Open a thread from the list to read it here."), {}, parent);
}

} // namespace

// Works from its four arguments alone, so the precedence can be checked without building a screen.
// With the drawer closed, no message selected, showingOutgoing true and the folder inbox, the
// third test fails and the result is showInbox: the Outgoing view counts as away from the inbox
// even while the folder value says inbox.
MailboxBackAction mailboxBackAction(bool drawerOpen, bool messageSelected, bool showingOutgoing, MailFolder folder)
{
    if (drawerOpen) {
        return MailboxBackAction::closeDrawer;
    }
    if (messageSelected) {
        return MailboxBackAction::closeMessage;
    }
    if (!showingOutgoing && folder == MailFolder::inbox) {
        return MailboxBackAction::stay;
    }
    return MailboxBackAction::showInbox;
}

// The order matters: widgets first, then connections, then the first layout and state, and the
// mailbox start last. applyLayout() and follow() use the rail, the list, the button and the drawer
// without null checks, and those pointers have no default value, so all of them must be built
// before either call.
MailboxScreen::MailboxScreen(AppScope &scope, PageStack &pages, QWidget *parent)
    : QWidget(parent), _scope(scope), _session(scope.session), _mailbox(scope.mailbox), _pages(pages)
{
    const auto &theme = VornTheme::light();
    usePageBackground(this);

    // _main, the write button and the drawer are direct children of the screen with no layout
    // between them, because they overlap; placeOverlays() sets their geometry by hand.
    _main = new QWidget(this);
    auto *mainColumn = new QVBoxLayout(_main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);

    // The narrow layout's title bar.
    _titleBar = new QWidget(_main);
    _titleBar->setFixedHeight(int(theme.appBar.height));
    auto *bar = new QHBoxLayout(_titleBar);
    bar->setContentsMargins(8, 0, 8, 0);
    bar->setSpacing(4);
    _menu = new vorn::ui::VornIconButton(QStringLiteral("menu"), QStringLiteral("Open navigation menu"), 24, _titleBar);
    bar->addWidget(_menu);
    _titleText = new vorn::ui::VornText(QString(), theme.text.titleLarge.withColor(theme.appBar.foreground), _titleBar);
    bar->addWidget(_titleText, 1, Qt::AlignVCenter);
    _quickLogin = new vorn::ui::VornIconButton(QStringLiteral("qr_code_scanner"), QStringLiteral("Quick login"), 24,
                                               _titleBar);
    bar->addWidget(_quickLogin);
    _refresh = new vorn::ui::VornIconButton(QStringLiteral("refresh"), QStringLiteral("Refresh"), 24, _titleBar);
    bar->addWidget(_refresh);
    mainColumn->addWidget(_titleBar);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _railSlot = new QWidget(_main);
    _railSlot->setFixedWidth(kRailWidth);
    // The layout installs itself on the slot it is given. applyLayout() reaches it again through
    // layout() when it moves the rail in, and the drawer panel is prepared the same way.
    new QVBoxLayout(_railSlot);
    _railSlot->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(_railSlot);
    _dividerLeft = divider(_main);
    row->addWidget(_dividerLeft);
    // Both lists exist for the whole life of the screen; follow() only switches which one is on
    // top, so neither is rebuilt on a change of view.
    _listColumn = new QStackedWidget(_main);
    _list = new MessageList(_mailbox, _listColumn);
    _outgoing = new OutgoingList(_mailbox, _listColumn);
    _listColumn->addWidget(_list);
    _listColumn->addWidget(_outgoing);
    row->addWidget(_listColumn, 1);
    _dividerRight = divider(_main);
    row->addWidget(_dividerRight);
    // The slot stays while its content is replaced: showPane() puts a new widget into it for each
    // selection and removes the old one.
    _paneSlot = solid(theme.pageBackground, _main);
    new QVBoxLayout(_paneSlot);
    _paneSlot->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(_paneSlot, 1);
    mainColumn->addLayout(row, 1);

    _rail = new FolderRail(_railSlot);
    connect(_quickLogin, &QAbstractButton::clicked, this, &MailboxScreen::openApproval);
    connect(_rail, &FolderRail::quickLoginRequested, this, &MailboxScreen::openApproval);

    _fab = new WriteButton(true, this);

    _drawer = new QWidget(this);
    auto *drawerRow = new QHBoxLayout(_drawer);
    drawerRow->setContentsMargins(0, 0, 0, 0);
    drawerRow->setSpacing(0);
    _drawerPanel = solid(theme.pageBackground, _drawer);
    _drawerPanel->setFixedWidth(kDrawerWidth);
    new QVBoxLayout(_drawerPanel);
    _drawerPanel->layout()->setContentsMargins(0, 0, 0, 0);
    drawerRow->addWidget(_drawerPanel);
    // The scrim takes all the width that the fixed panel leaves, so a click anywhere beside the
    // panel reaches it.
    drawerRow->addWidget(new Scrim([this] { closeDrawer(); }, _drawer), 1);
    _drawer->hide();

    _pages.setRootBack(this, [this] { back(); });
    // While a page covers it this screen is hidden and gets no resize of its own; the window's width still
    // decides whether the open message is a page or the pane beside the list.
    _pages.installEventFilter(this);
    connect(_menu, &QAbstractButton::clicked, this, &MailboxScreen::openDrawer);
    connect(_refresh, &QAbstractButton::clicked, this, [this] { _mailbox.refresh(); });
    // The returned task is dropped on purpose here: a QCoro task starts running at once and goes
    // on to its end without anyone holding it.
    connect(_rail->writeButton(), &QAbstractButton::clicked, this, [this] { compose({}); });
    connect(_fab, &QAbstractButton::clicked, this, [this] { compose({}); });
    connect(_rail, &FolderRail::settingsRequested, this, &MailboxScreen::openSettings);
    _list->setBanner(new UpdateBanner(_scope.updates, [this] { openUpdates(); }));
    connect(_rail, &FolderRail::folderSelected, this, &MailboxScreen::selectFolder);
    connect(_rail, &FolderRail::outgoingRequested, this, &MailboxScreen::showOutgoing);
    connect(_list, &MessageList::openRequested, this, &MailboxScreen::open);
    // Three sources feed one full refresh, so follow() has to bear being called repeatedly, also
    // when nothing it shows has changed.
    connect(&_mailbox, &MailboxController::changed, this, &MailboxScreen::follow);
    connect(&_mailbox.outgoing(), &OutgoingQueue::changed, this, &MailboxScreen::follow);
    connect(&_session, &SessionController::changed, this, &MailboxScreen::follow);

    bindKeys();
    // Called without comparing against _wide: that starts as false, and the narrow form also needs
    // its visibilities set once.
    applyLayout(width() >= kWideFrom);
    follow();

    // Loads the inbox and starts the periodic refresh. Nobody waits for it: its outcome shows through the
    // controller's state, and a failure other than the service's ends there too.
    if (!_started) {
        _started = true;
        _mailbox.start();
    }
}

MailboxScreen::~MailboxScreen()
{
    // The message page calls back into this screen; it goes with it.
    closeMessagePage();
}

// Read back from the label that follow() fills, so it is also right in the wide layout, where the
// title bar is hidden.
QString MailboxScreen::title() const { return _titleText->text(); }

// Copies the controllers' whole state into the widgets instead of tracking differences. The
// reading view is left alone unless a message is waiting in _pendingOpenId, so a list refresh does
// not disturb what the user is reading.
void MailboxScreen::follow()
{
    const MailboxState &state = _mailbox.state();
    FolderRailState rail;
    rail.folder = state.folder;
    rail.counts = state.counts;
    rail.quota = state.quota;
    rail.account = _session.state().account;
    rail.showingOutgoing = state.showingOutgoing;
    rail.outgoingCount = _mailbox.outgoing().items().size();
    _rail->setState(rail);
    _titleText->setText(state.showingOutgoing ? QStringLiteral("Outgoing") : state.folder.label());
    // The two lists are different classes, so one branch needs the cast to give the conditional
    // expression a common pointer type.
    _listColumn->setCurrentWidget(state.showingOutgoing ? static_cast<QWidget *>(_outgoing) : _list);
    // The waiting id is looked up only while the entries are those of a loaded inbox; in another
    // folder or during loading, its absence would prove nothing.
    if (!_pendingOpenId.isEmpty() && !state.showingOutgoing && state.folder == MailFolder::inbox && !state.loading) {
        const auto found = std::find_if(state.entries.cbegin(), state.entries.cend(),
                                        [&](const MailEntry &entry) { return entry.envelope.id == _pendingOpenId; });
        if (found != state.entries.cend()) {
            // Cleared before select(), so that should selecting lead back here, the same id is not
            // opened a second time.
            _pendingOpenId.clear();
            select(*found);
        } else if (!state.refreshing) {
            _pendingOpenId.clear(); // gone meanwhile (deleted on another device)
        }
    }
}

// The id is stored before the folder switch, so any follow() that the switch causes already sees
// it. The direct call at the end covers an inbox that is already shown and loaded, where no change
// signal need come.
void MailboxScreen::showMessage(const QString &id)
{
    _pendingOpenId = id;
    const MailboxState &state = _mailbox.state();
    if (state.showingOutgoing || state.folder != MailFolder::inbox) {
        selectFolder(MailFolder::inbox);
    }
    follow();
}

// Finds the thread that holds the selection, moves by delta within the list's bounds and opens the
// latest message there. Nothing happens in the Outgoing view or with an empty list; the empty case
// must leave early because std::clamp needs an upper bound not below the lower one.
void MailboxScreen::step(int delta)
{
    const ThreadListModel *model = _list->threadModel();
    const int count = model->rowCount();
    if (_mailbox.state().showingOutgoing || count == 0) {
        return;
    }
    int row = -1;
    // The selection is sought among all messages of a thread, not just the latest, so the place is
    // kept when the open message is an older one. The loop ends at the first thread that matches,
    // and at once when nothing is selected.
    for (int r = 0; _selected && r < count && row < 0; ++r) {
        for (const MailEntry &entry : model->thread(r).messages) {
            if (entry.envelope.id == _selected->envelope.id) {
                row = r;
            }
        }
    }
    // With 5 threads, row 4 and delta 1, the clamp turns 5 back into 4, which equals the row, so
    // nothing is reopened. With no row found the target is 0, whatever delta says.
    const int target = row < 0 ? 0 : std::clamp(row + delta, 0, count - 1);
    if (target == row) {
        return;
    }
    ThreadListView *view = _list->threadView();
    view->setCurrentIndex(model->index(target, 0));
    view->scrollTo(model->index(target, 0));
    open(model->thread(target).latest);
}

// The open message comes first; without one, the latest message of the list's current row is
// meant. An id the controller no longer lists, or no current row at all, leaves everything as it
// is.
void MailboxScreen::toggleStar()
{
    std::optional<QString> id;
    if (_selected) {
        id = _selected->envelope.id;
    } else if (const QModelIndex current = _list->threadView()->currentIndex(); current.isValid()) {
        id = _list->threadModel()->thread(current.row()).latest.envelope.id;
    }
    // The controller's own copy: the selection's flags may be older than the last toggle.
    for (const MailEntry &entry : _mailbox.state().entries) {
        if (id && entry.envelope.id == *id) {
            // The loop must end here: entry is a reference into the controller's own list, which
            // the toggle may change.
            _mailbox.toggleFlag(entry);
            return;
        }
    }
}

// The handlers look up _pane when the key is pressed, not when they are bound, because showPane()
// keeps replacing it. The cast gives null both for no pane and for the empty-state widget, so the
// keys then do nothing.
ShortcutHandlers MailboxScreen::messageKeys()
{
    const auto press = [this](MessageScreen::Action action) {
        return [this, action] {
            auto *message = qobject_cast<MessageScreen *>(_pane);
            vorn::ui::VornIconButton *button = message != nullptr ? message->actionButton(action) : nullptr;
            // Pressing the real button keeps keys and clicks under the same conditions: reply, for
            // instance, stays without effect until the message has opened and its button is
            // enabled.
            if (button != nullptr && button->isEnabled() && !button->isHidden()) {
                button->click();
            }
        };
    };
    return {
        {MailCommand::reply, press(MessageScreen::Action::reply)},
        {MailCommand::replyAll, press(MessageScreen::Action::replyAll)},
        {MailCommand::forward, press(MessageScreen::Action::forward)},
        {MailCommand::remove, press(MessageScreen::Action::remove)},
        {MailCommand::archive, press(MessageScreen::Action::archive)},
        {MailCommand::star, [this] { toggleStar(); }},
        {MailCommand::next, [this] { step(1); }},
        {MailCommand::previous, [this] { step(-1); }},
        {MailCommand::help, [this] { ShortcutSheet::showOver(this); }},
    };
}

// Adds the mailbox-wide commands to the message keys. The narrow layout's message page binds
// messageKeys() alone, so writing, search, refresh and settings are not bound there.
void MailboxScreen::bindKeys()
{
    ShortcutHandlers keys = messageKeys();
    keys.insert({
        {MailCommand::write, [this] { compose({}); }},
        {MailCommand::search,
         [this] {
             QLineEdit *edit = _list->searchField()->edit();
             edit->setFocus(Qt::ShortcutFocusReason);
             // Selecting the old search text lets the next typing replace it.
             edit->selectAll();
         }},
        {MailCommand::refresh, [this] { _mailbox.refresh(); }},
        {MailCommand::settings, [this] { openSettings(); }},
    });
    bindShortcuts(this, keys);
}

// Switches between the two forms. _wide is set first because showPane() reads it to decide where
// the message goes.
void MailboxScreen::applyLayout(bool wide)
{
    _wide = wide;
    QWidget *railHost = wide ? _railSlot : _drawerPanel;
    if (_rail->parentWidget() != railHost) {
        // setParent() hides the widget it moves, hence the show() afterwards. There is one rail
        // for both forms, so its connections and state survive the move.
        _rail->setParent(railHost);
        railHost->layout()->addWidget(_rail);
        _rail->show();
    }
    if (wide) {
        // The rail has just left the drawer, so an open drawer would show an empty panel.
        closeDrawer();
    }
    _titleBar->setVisible(!wide);
    _railSlot->setVisible(wide);
    _dividerLeft->setVisible(wide);
    _dividerRight->setVisible(wide);
    _paneSlot->setVisible(wide);
    if (wide) {
        // A fixed width sets both the minimum and the maximum, so the narrow branch has to release
        // both before the list can fill the window again.
        _listColumn->setFixedWidth(kListWidth);
    } else {
        _listColumn->setMinimumWidth(0);
        _listColumn->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    _fab->setVisible(!wide);
    // The reading view is rebuilt even though the selection is the same: a message screen is built
    // as either embedded or stand-alone and cannot change over.
    showPane();
    placeOverlays();
}

// Places the three overlapping children. In a 400 by 800 screen a button of 56 by 56 lands at x =
// 400 - 56 - 16 = 328 and y = 800 - 56 - 16 = 728. The drawer is raised after the button, so that
// its scrim covers the button too.
void MailboxScreen::placeOverlays()
{
    _main->setGeometry(rect());
    _drawer->setGeometry(rect());
    const QSize fab = _fab->sizeHint();
    _fab->setGeometry(width() - fab.width() - kFabMargin, height() - fab.height() - kFabMargin, fab.width(),
                      fab.height());
    _fab->raise();
    _drawer->raise();
}

void MailboxScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wide = width() >= kWideFrom;
    // The full switch runs only when the threshold is crossed, since it rebuilds the reading view
    // and loads the message again. From 950 to 920 only the overlays move; from 920 to 880 the
    // layout changes.
    if (wide != _wide) {
        applyLayout(wide);
    } else {
        placeOverlays();
    }
}

// Takes down the current reading view, in whichever form it stands, and builds one for _selected.
// Both the pane and the message page are cleared first, because after a layout change the old view
// belongs to the other form.
void MailboxScreen::showPane()
{
    if (_pane != nullptr) {
        _pane->hide();
        _pane->deleteLater(); // its close button may be what is running now
        _pane = nullptr;
    }
    closeMessagePage();
    if (_wide) {
        // The wide slot always gets a widget: the message, or a hint to pick one. The narrow form
        // needs no such hint, as the list itself fills the window.
        _pane = _selected ? readingPane(*_selected, true, _paneSlot) : nothingSelected(_paneSlot);
        _paneSlot->layout()->addWidget(_pane);
        return;
    }
    if (!_selected) {
        return;
    }
    // The narrow layout shows the message as a page of its own, directly above the mailbox: pages that other
    // screens opened over the mailbox (a composer) stay on top.
    auto *page = new Page;
    bindShortcuts(page, messageKeys()); // the message page answers the same keys as the pane
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    _pane = readingPane(*_selected, false, page);
    column->addWidget(_pane);
    _messagePage = page;
    connect(page, &Page::finished, this, [this, page] {
        if (_messagePage == page) { // left by the user (Escape, the back button), not replaced by the mailbox
            // Both pointers are cleared before select(), so the showPane() it runs finds no pane
            // to delete and no page to finish a second time.
            _messagePage = nullptr;
            _pane = nullptr;
            select(std::nullopt);
        }
    });
    _pages.showPage(page, 0);
}

// Wires a message screen to this mailbox. Both ways of leaving, the callback and the signal, end
// in select(std::nullopt), which removes the very screen that reported; showPane() therefore
// deletes it later, not at once.
QWidget *MailboxScreen::readingPane(const MailEntry &entry, bool embedded, QWidget *parent)
{
    MessageActions actions;
    actions.onClose = [this] { select(std::nullopt); }; // archived, reported or deleted: the selection goes
    actions.onReply = [this](const ParsedMessage &parsed, bool replyAll) {
        compose(ComposerInputs{.parsed = parsed, .replyAll = replyAll});
    };
    actions.onForward = [this](const ParsedMessage &parsed) {
        compose(ComposerInputs{.parsed = parsed, .forward = true});
    };
    auto *message = new MessageScreen(_mailbox, _pages, entry, embedded, std::move(actions), parent);
    // The stand-alone page's back button closes it the same way.
    connect(message, &MessageScreen::closeRequested, this, [this] { select(std::nullopt); });
    return message;
}

// The inputs come by value because the coroutine outlives the call that started it. It may outlive
// the screen as well, so after the wait nothing is touched before the guarded pointer is checked.
QCoro::Task<void> MailboxScreen::compose(ComposerInputs inputs)
{
    const QPointer<MailboxScreen> self(this);
    auto *composer = new ComposerScreen(_scope.repository, _mailbox, _session, _pages, std::move(inputs));
    if (_filePicker) {
        composer->setFilePicker(_filePicker);
    }
    const std::optional<QVariant> result = co_await _pages.push(composer);
    // A composer closed without a result, or with false, causes no refresh.
    if (self && result && result->toBool()) {
        _mailbox.refresh(); // what was sent or saved shows in its folder
    }
}

// The entry is taken by value: the caller's reference may point into a list that changes while the
// message is being opened.
QCoro::Task<void> MailboxScreen::openDraft(MailEntry entry)
{
    const QPointer<MailboxScreen> self(this);
    std::optional<OpenedMessage> opened;
    try {
        QCoro::Task<OpenedMessage> opening = _mailbox.open(entry);
        opened = co_await opening;
    } catch (const std::exception &) {
    }
    if (!self) {
        co_return;
    }
    if (!opened) {
        // Shown as any message that does not open: the message screen says why.
        select(entry);
        co_return;
    }
    // The draft's id travels with its content, so the composer knows which stored draft it is
    // working on.
    QCoro::Task<void> composing = compose(ComposerInputs{.draft = opened->parsed, .draftId = entry.envelope.id});
    co_await composing;
}

void MailboxScreen::openSettings()
{
    closeDrawer();
    // Each door is a factory that builds a fresh page per call, so none of these pages exists
    // until it is asked for.
    SettingsDoors doors;
    doors.updates = [this] { return new UpdateScreen(_scope.updates); };
    doors.aliases = [this] { return new AliasesScreen(_scope.repository, _pages); };
    doors.shareKey = [this] { return new ShareKeyScreen(_scope.keyTransfer); };
    doors.approveSignIn = [this] { return approvalPage(); };
    _pages.showPage(new SettingsScreen(_session, _mailbox, _scope.database, _scope.updates, _pages, std::move(doors)));
}

// Shared by the settings door and openApproval(). Each call gives a new page, which the caller has
// to put on the stack.
Page *MailboxScreen::approvalPage()
{
    return new ApproveSignInScreen(_scope.signInApproval, QStringLiteral(QUORVEL_WEB_URL),
                                   LocalAuthentication::platform());
}

void MailboxScreen::openApproval()
{
    closeDrawer();
    _pages.showPage(approvalPage());
}

void MailboxScreen::openUpdates()
{
    _pages.showPage(new UpdateScreen(_scope.updates));
}

// The pointer is cleared before finish(), because the finished handler compares against it: a
// mismatch tells it that the mailbox closed the page, and it leaves the selection alone.
void MailboxScreen::closeMessagePage()
{
    if (Page *page = _messagePage) {
        _messagePage = nullptr;
        page->finish();
    }
}

void MailboxScreen::select(std::optional<MailEntry> entry)
{
    // Compared before the move below overwrites _selected. The same id with newer data replaces
    // the stored entry but keeps the view, so the message is not loaded again; clearing an empty
    // selection still rebuilds.
    const bool sameMessage = entry && _selected && entry->envelope.id == _selected->envelope.id;
    _selected = std::move(entry);
    _list->setSelectedId(_selected ? _selected->envelope.id : QString());
    if (!sameMessage) {
        showPane();
    }
}

void MailboxScreen::open(const MailEntry &entry)
{
    if (!_mailbox.state().showingOutgoing && _mailbox.state().folder == MailFolder::drafts) {
        openDraft(entry); // a draft is taken up again in the composer
        return;
    }
    select(entry);
}

// The selection goes before the folder changes, so no message of the old folder stays open beside
// the new list.
void MailboxScreen::selectFolder(MailFolder folder)
{
    closeDrawer();
    select(std::nullopt);
    _mailbox.select(folder);
}

void MailboxScreen::showOutgoing()
{
    closeDrawer();
    select(std::nullopt);
    _mailbox.showOutgoing();
}

void MailboxScreen::openDrawer()
{
    // In the wide layout the rail sits in its slot, so the drawer would have nothing to show.
    if (_wide || _drawerOpen) {
        return;
    }
    _drawerOpen = true;
    _drawer->show();
    _drawer->raise();
}

// Harmless when the drawer is already closed, so callers need not ask first.
void MailboxScreen::closeDrawer()
{
    _drawerOpen = false;
    _drawer->hide();
}

// Decides first and acts afterwards; the returned action is the decision taken from the state
// before the change.
MailboxBackAction MailboxScreen::back()
{
    const MailboxState &state = _mailbox.state();
    const MailboxBackAction action =
        mailboxBackAction(_drawerOpen, _selected.has_value(), state.showingOutgoing, state.folder);
    switch (action) {
    case MailboxBackAction::closeDrawer:
        closeDrawer();
        break;
    case MailboxBackAction::closeMessage:
        select(std::nullopt);
        break;
    case MailboxBackAction::showInbox:
        select(std::nullopt);
        _mailbox.select(MailFolder::inbox);
        break;
    case MailboxBackAction::stay:
        break;
    }
    return action;
}

bool MailboxScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &_pages && event->type() == QEvent::Resize) {
        const bool wide = _pages.width() >= kWideFrom;
        // Whichever of this filter and resizeEvent() sees the new width first does the switch; the
        // other then finds _wide already matching. The event itself is passed on untouched.
        if (wide != _wide) {
            applyLayout(wide);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MailboxScreen::keyPressEvent(QKeyEvent *event)
{
    if (isBackGesture(event)) {
        back(); // the mailbox never lets the back gesture leave it
        // Accepted even when back() had nothing to do, so the gesture does not go on to a parent
        // widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvel
