/*
 * Walks the device's folders and collects chosen files, with everything shown held in one state
 * value. User actions copy _state, change the copy and hand it to _setState, which swaps it in and
 * lets _follow bring the widgets into line with it. A change of folder goes through _startLoad and
 * _load, which show the loading body at once and the listing or the error later. Listings are
 * numbered, so one overtaken by a newer one is dropped when it comes back. The constructor has to
 * set the first state, build the widgets and follow once before _bootstrap starts the first
 * listing.
 */
#include "quorvel/ui/screens/file_explorer_screen.h"

#include "quorvel/ui/components/file_explorer_crumb_button.h"
#include "quorvel/ui/components/file_explorer_list.h"
#include "quorvel/ui/components/file_explorer_shortcut_tile.h"
#include "quorvel/ui/components/file_explorer_sort_sheet.h"
#include "quorvel/ui/components/file_explorer_thumbnails.h"
#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/empty_state.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/panel.h"
#include "vorn_ui/src/settings.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quorvel {

using vorn::ui::BirdLoader;
using vorn::ui::EmptyState;
using vorn::ui::VornIcon;
using vorn::ui::VornIconButton;
using vorn::ui::VornText;
using vorn::ui::VornTheme;
using Body = FileExplorerState::Body;

namespace {

const QString kCouldNotOpen = QStringLiteral("This folder could not be opened.");

/// A horizontally scrolling row without a frame or a visible bar, for the crumbs and the shortcuts.
QScrollArea *horizontalStrip(QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // The content grows to the strip's width, so the stretch at the end of a short row takes the
    // spare room.
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll area takes focus by default; without this each strip would be a tab stop of its own
    // besides the buttons in it.
    area->setFocusPolicy(Qt::NoFocus);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    area->setWidget(content);
    // The page's soft background shows through (setWidget makes the content paint its own).
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return area;
}

// Puts `child`, and `below` under it, a little above the middle: spare height is shared one to
// two, so 300 to spare leaves about 100 above and 200 below.
QWidget *centred(QWidget *child, QWidget *below = nullptr)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->addStretch(1);
    column->addWidget(child, 0, Qt::AlignHCenter);
    if (below != nullptr) {
        column->addSpacing(12);
        column->addWidget(below, 0, Qt::AlignHCenter);
    }
    column->addStretch(2);
    return box;
}

/// Whether `after` is the very list `before` held, as copies of one state share it. A new listing or a new order
/// is another list even when its entries are equal: the rows start over for it, with no row marked.
bool sameList(const QList<FileExplorerEntry> &before, const QList<FileExplorerEntry> &after)
{
    // Copies of a QList share one buffer until one is written to, so equal addresses mean the same
    // list and no entry needs comparing. Two empty lists count as the same whatever their
    // addresses. The caller must keep `before` alive during the call, or a new list could be given
    // the old one's address.
    return before.size() == after.size() && (after.isEmpty() || before.constData() == after.constData());
}

/// `state` moved to `folder`, with its crumbs.
FileExplorerState inFolder(FileExplorerState state, const QString &folder)
{
    // Only the folder and its crumbs change; entries, selection and body are still those of the
    // old folder until _load clears them. The root must be set beforehand, as the crumbs are
    // worked out against it.
    state.folder = folder;
    state.crumbs = fileExplorerCrumbs(folder, state.root);
    return state;
}

} // namespace

bool FileExplorerState::shortcutsShown() const
{
    // Loading, an error and an empty folder leave the row in place, so at the root it does not
    // come and go around each listing.
    return folder == root && !shortcuts.isEmpty() && body != Body::accessDenied;
}

// ---- The page

FileExplorerScreen::FileExplorerScreen(QWidget *parent)
    : Page(parent), _thumbnails(new FileExplorerThumbnails(this)), _model(new FileExplorerListModel(this))
{
    // The shortcuts must be in _state before _buildShortcutRow runs, because it makes the tiles
    // once and later changes of state do not add any.
    FileExplorerState start;
    start.root = fileExplorerDefaultRoot();
    start.shortcuts = fileExplorerShortcuts();
    _state = inFolder(start, start.root);

    setAccessibleName(QStringLiteral("Choose files"));
    _thumbnails->setObjectName(QStringLiteral("fileExplorerThumbnails"));
    _ui.background = new vorn::ui::SettingsAmbientBackground(this);
    _ui.background->lower();
    // Neither the background nor this column is in a layout of the page; resizeEvent gives both
    // their place.
    _ui.column = new QWidget(this);
    auto *column = new QVBoxLayout(_ui.column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_buildTopBar());
    column->addWidget(_buildCrumbStrip());
    column->addWidget(_buildShortcutRow());
    column->addWidget(_buildBody(), 1);

    connect(_thumbnails, &FileExplorerThumbnails::ready, this, [this](const QString &path) {
        // A thumbnail may be ready after its folder was left; its path then has no row and nothing
        // is painted. Otherwise just that one row is painted again.
        if (const int row = _model->rowOf(path); row >= 0) {
            _ui.list->update(_model->index(row));
        }
    });
    // Following from a blank state counts the first crumbs as a change and builds them. Without it
    // the strip would stay empty when the first listing is of the root itself, since the crumbs
    // would then never differ.
    _follow(FileExplorerState{});
    _bootstrap();
}

FileExplorerScreen::~FileExplorerScreen() = default;

QWidget *FileExplorerScreen::_buildTopBar()
{
    const auto &theme = VornTheme::light();
    auto *bar = new QWidget(_ui.column);
    bar->setFixedHeight(int(theme.appBar.height));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 12, 0);
    row->setSpacing(4);
    _ui.back = new VornIconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), 24, bar);
    _ui.back->setObjectName(QStringLiteral("fileExplorerBack"));
    _ui.back->setIconColor(theme.ink);
    auto *title = new VornText(QStringLiteral("Choose files"), theme.text.titleLarge.withWeight(600), bar);
    title->setMaxLines(1);
    _ui.sort = new VornIconButton(QStringLiteral("sort"), QStringLiteral("Sort"), 24, bar);
    _ui.sort->setObjectName(QStringLiteral("fileExplorerSort"));
    _ui.sort->setIconColor(theme.ink);
    _ui.choose = new TextButton(QStringLiteral("Choose"), {}, bar);
    _ui.choose->setObjectName(QStringLiteral("fileExplorerChoose"));
    _ui.choose->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(_ui.back);
    row->addSpacing(4);
    row->addWidget(title, 1, Qt::AlignVCenter);
    row->addWidget(_ui.sort);
    row->addWidget(_ui.choose);
    connect(_ui.back, &QAbstractButton::clicked, this, &FileExplorerScreen::_goBack);
    connect(_ui.sort, &QAbstractButton::clicked, this, &FileExplorerScreen::_openSortSheet);
    connect(_ui.choose, &QAbstractButton::clicked, this, &FileExplorerScreen::_confirmMulti);
    return bar;
}

QWidget *FileExplorerScreen::_buildCrumbStrip()
{
    _ui.crumbArea = horizontalStrip(new QWidget, _ui.column);
    _ui.crumbArea->setObjectName(QStringLiteral("fileExplorerCrumbs"));
    // The row starts empty; _followCrumbs fills it and empties it again whenever the crumbs
    // change.
    _ui.crumbRow = new QHBoxLayout(_ui.crumbArea->widget());
    _ui.crumbRow->setContentsMargins(8, 0, 8, 0);
    _ui.crumbRow->setSpacing(0);
    // Always scrolled to its end: the current folder stays in sight however deep it lies.
    connect(_ui.crumbArea->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { _ui.crumbArea->horizontalScrollBar()->setValue(maximum); });
    return _ui.crumbArea;
}

QWidget *FileExplorerScreen::_buildShortcutRow()
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(8, 2, 8, 6);
    row->setSpacing(4);
    for (const FileExplorerShortcut &shortcut : std::as_const(_state.shortcuts)) {
        auto *tile = new FileExplorerShortcutTile(shortcut, content);
        // The path is copied into the handler, as the loop's reference to the shortcut ends long
        // before a click.
        connect(tile, &QAbstractButton::clicked, this, [this, path = shortcut.path] { _openDirectory(path); });
        row->addWidget(tile);
    }
    row->addStretch(1);
    _ui.shortcutArea = horizontalStrip(content, _ui.column);
    _ui.shortcutArea->setObjectName(QStringLiteral("fileExplorerShortcuts"));
    // Measured after the tiles are in, so the strip is just as high as they need.
    _ui.shortcutArea->setFixedHeight(content->sizeHint().height());
    return _ui.shortcutArea;
}

QWidget *FileExplorerScreen::_buildBody()
{
    const auto &theme = VornTheme::light();
    _ui.body = new QStackedWidget(_ui.column);

    auto *denied = new QWidget;
    auto *deniedColumn = new QVBoxLayout(denied);
    deniedColumn->addStretch(1);
    deniedColumn->addWidget(new EmptyState(QStringLiteral("folder_off"), QStringLiteral("Allow all files"),
                                           QStringLiteral("Quorvel needs access to browse folders on this device.")));
    auto *allow = new FilledButton(QStringLiteral("Allow access"));
    allow->setObjectName(QStringLiteral("fileExplorerAllow"));
    deniedColumn->addWidget(allow, 0, Qt::AlignHCenter);
    deniedColumn->addStretch(2);
    // Asks for access again from the start: if it is granted, the remembered folder and sort are
    // read and listed; if not, this page stays.
    connect(allow, &QAbstractButton::clicked, this, &FileExplorerScreen::_bootstrap);

    auto *loader = new BirdLoader(40);

    _ui.error = new VornText(kCouldNotOpen, theme.text.bodyLarge.withColor(theme.ink));
    _ui.error->setObjectName(QStringLiteral("fileExplorerError"));
    _ui.error->setHorizontalAlignment(Qt::AlignHCenter);
    auto *retry = new TextButton(QStringLiteral("Try again"), QStringLiteral("refresh"));
    retry->setObjectName(QStringLiteral("fileExplorerRetry"));
    retry->setFocusPolicy(Qt::StrongFocus);
    // Lists the same folder again in the sort held now, which may have been changed while the
    // error was shown.
    connect(retry, &QAbstractButton::clicked, this, [this] { _startLoad(_state); });

    auto *empty = new EmptyState(QStringLiteral("folder_open"), QStringLiteral("This folder is empty"));

    _ui.list = new FileExplorerListView;
    _ui.list->setObjectName(QStringLiteral("fileExplorerList"));
    _ui.list->setModel(_model);
    _ui.list->setItemDelegate(new FileExplorerRowDelegate(*_thumbnails, _ui.list));
    connect(_ui.list, &FileExplorerListView::rowChosen, this, &FileExplorerScreen::_pick);
    auto *panel = new vorn::ui::VornPanel(_ui.list, 8, theme.panelStyle.radius);

    auto *listPage = new QWidget;
    auto *listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(16, 4, 16, 16);
    listColumn->addWidget(panel);

    // _follow uses the number of the Body value as the page index, so these five calls must keep
    // the order of the enum: Body::error is 2 and must be the third page added. A new Body value
    // needs its page at the same position.
    _ui.body->addWidget(denied);                     // Body::accessDenied
    _ui.body->addWidget(centred(loader));            // Body::loading
    _ui.body->addWidget(centred(_ui.error, retry));  // Body::error
    _ui.body->addWidget(centred(empty));             // Body::empty
    _ui.body->addWidget(listPage);                   // Body::list
    return _ui.body;
}

// ---- What the user does

void FileExplorerScreen::_bootstrap()
{
    // Runs when the page is built and again for each press of "Allow access". When access is
    // refused the folder stays as it was and no listing is started.
    if (!ensureFileExplorerStorageAccess()) {
        FileExplorerState denied = _state;
        denied.body = Body::accessDenied;
        _setState(std::move(denied));
        return;
    }
    FileExplorerState start = _state;
    // The remembered folder replaces only the folder, not the root, so going back from it climbs
    // one parent at a time. It is not checked here; whether it can still be opened shows in the
    // listing.
    if (const std::optional<QString> remembered = loadLastFileExplorerFolder()) {
        start = inFolder(std::move(start), *remembered);
    }
    start.sort = loadFileExplorerSort();
    _startLoad(std::move(start));
}

// A QCoro task starts running when it is called, so the loading state is already set when this
// returns. Dropping the task does not stop the coroutine, which finishes on its own.
void FileExplorerScreen::_startLoad(FileExplorerState next)
{
    // Every failure is caught inside and becomes the screen's error; nothing is left to the caller.
    _load(std::move(next));
}

QCoro::Task<void> FileExplorerScreen::_load(FileExplorerState next)
{
    // The number goes up before the first wait. If folder A is being listed as 4 and the user
    // opens B as 5, A's answer finds 5 in _state and is dropped, even when it arrives after B's.
    next.listing = _state.listing + 1;
    next.body = Body::loading;
    next.error.reset();
    next.entries = {};
    next.selection.clear();
    // Taken out now because `next` is moved into _state below and may not be read after that.
    const int listing = next.listing;
    const QString folder = next.folder;
    const FileExplorerSort sort = next.sort;
    _thumbnails->cancelPending();
    _setState(std::move(next));

    // The page may be closed and deleted during the wait, so after it everything goes through
    // `self`, never through `this`.
    const QPointer<FileExplorerScreen> self(this);
    std::optional<QList<FileExplorerEntry>> entries;
    try {
        entries = co_await listFileExplorerDirectory(folder, sort);
    } catch (const std::exception &) {
        // The folder could not be listed; the screen says so in its own words.
    }
    // The pointer is tested first; the listing number may be read only while the page still
    // exists.
    if (!self || listing != self->_state.listing) {
        co_return;
    }
    FileExplorerState listed = self->_state;
    // No value means the listing failed; a value with no entries is an ordinary empty folder and
    // gets its own body.
    if (entries) {
        listed.body = entries->isEmpty() ? Body::empty : Body::list;
        listed.entries = std::move(*entries);
    } else {
        listed.body = Body::error;
        listed.error = kCouldNotOpen;
    }
    self->_setState(std::move(listed));
}

void FileExplorerScreen::_openDirectory(const QString &path)
{
    // Folders are compared as plain text with the root and with their parents, so a path opened
    // here is first brought to its normal form. Opening the folder already shown lists it afresh
    // and clears the selection.
    _startLoad(inFolder(_state, normaliseFileExplorerPath(path)));
}

void FileExplorerScreen::_pick(int row)
{
    if (row < 0 || row >= _state.entries.size()) {
        return;
    }
    // Copied, because _openDirectory takes the path by reference and replaces the list this entry
    // stands in.
    const FileExplorerEntry entry = _state.entries.at(row);
    if (entry.isDirectory) {
        _openDirectory(entry.path);
        return;
    }
    FileExplorerState picked = _state;
    // Picking a chosen file again takes it out, and a file picked anew goes to the end: picking a,
    // b, a, a gives [a], [a, b], [b], [b, a]. Folders never get this far, so the selection holds
    // files only.
    if (!picked.selection.removeOne(entry.path)) {
        picked.selection.append(entry.path);
    }
    _setState(std::move(picked));
}

// Takes one step for each call: it clears the selection if there is one, else opens the parent,
// else closes the page.
void FileExplorerScreen::_goBack()
{
    if (!_state.selection.isEmpty()) {
        FileExplorerState cleared = _state;
        cleared.selection.clear();
        _setState(std::move(cleared));
        return;
    }
    const QString parent = fileExplorerParent(_state.folder);
    // A shortcut or the remembered folder may lie outside the root, and climbing from there never
    // meets it. The second test ends such a climb where a folder's parent is the folder itself;
    // without it the same folder would be opened over and over.
    if (_state.folder != _state.root && parent != _state.folder) {
        _openDirectory(parent);
        return;
    }
    _closeWithoutResult();
}

bool FileExplorerScreen::requestLeave()
{
    // True lets the page go. Once it is closing, a request must not be turned into another step
    // back.
    if (_closing) {
        return true;
    }
    // An open sort sheet takes the back gesture for itself; the folder and the selection stay as
    // they are.
    if (_ui.sheet) {
        _ui.sheet->close();
        return false;
    }
    // Answered here without _goBack, which would close the page itself while the caller is still
    // asking whether it may.
    if (_state.folder == _state.root && _state.selection.isEmpty()) {
        return true;
    }
    _goBack();
    // Usually false, as the step back was the whole answer; true when _goBack found no parent to
    // open and closed the page.
    return _closing;
}

void FileExplorerScreen::_closeWithoutResult()
{
    // Set before leave(), so that a requestLeave made on the way out agrees at once.
    _closing = true;
    leave();
}

void FileExplorerScreen::_confirmMulti()
{
    if (_state.selection.isEmpty()) {
        return;
    }
    // The folder is remembered only when files are chosen; leaving with Escape or Back keeps the
    // one remembered before.
    saveLastFileExplorerFolder(_state.folder);
    finish(QVariant(_state.selection));
}

void FileExplorerScreen::_setSort(FileExplorerSort sort)
{
    if (sort == _state.sort) {
        return;
    }
    saveFileExplorerSort(sort);
    FileExplorerState sorted = _state;
    sorted.sort = sort;
    // A folder of exactly 2000 entries is listed again too, since the count alone cannot tell
    // whether it was cut; 1999 are sorted in place. Listing again clears the selection, while
    // sorting in place keeps it, because it holds paths and not rows.
    if (sorted.entries.size() >= kFileExplorerMaxEntries) {
        // A cut listing holds the first 2000 in the old order: the new order needs the folder listed again.
        _startLoad(std::move(sorted));
        return;
    }
    // While loading or after an error there are no entries to sort; the new sort is just kept in
    // the state, where "Try again" picks it up.
    if (sorted.body != Body::loading && sorted.body != Body::error) {
        sorted.entries = sortFileExplorerEntries(sorted.entries, sort);
    }
    _setState(std::move(sorted));
}

void FileExplorerScreen::_openSortSheet()
{
    if (_ui.sheet || !_ui.sort->isEnabled()) {
        return;
    }
    _ui.sheet = new FileExplorerSortSheet(_state.sort, this);
    _ui.sheet->setObjectName(QStringLiteral("fileExplorerSortSheet"));
    connect(_ui.sheet, &FileExplorerSortSheet::sortChosen, this, &FileExplorerScreen::_setSort);
    connect(_ui.sheet, &FileExplorerSortSheet::closed, this, [this] {
        // The sheet deletes itself later; from now on it is gone for the screen.
        _ui.sheet = nullptr;
        _ui.sort->setFocus(Qt::OtherFocusReason);
    });
}

void FileExplorerScreen::keyPressEvent(QKeyEvent *event)
{
    // Unlike the back button, Escape drops a selection without a step in between. With a modifier
    // held, neither this key nor Backspace is handled here.
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_Escape) {
        // Escape leaves the explorer from any folder, as a desktop file dialog does.
        _closeWithoutResult();
        event->accept();
        return;
    }
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_Backspace) {
        _goBack();
        event->accept();
        return;
    }
    Page::keyPressEvent(event);
}

// ---- The widgets follow the state

void FileExplorerScreen::_setState(FileExplorerState state)
{
    // The old state lives on in `before` until _follow returns, which sameList relies on when it
    // compares addresses.
    const FileExplorerState before = std::exchange(_state, std::move(state));
    _follow(before);
}

void FileExplorerScreen::_follow(const FileExplorerState &before)
{
    const FileExplorerState &state = _state;
    const int count = int(state.selection.size());
    const QString chooseText = count == 0 ? QStringLiteral("Choose") : QStringLiteral("Choose (%1)").arg(count);
    _ui.choose->setText(chooseText);
    _ui.choose->setAccessibleName(chooseText);
    _ui.choose->setEnabled(count > 0);
    // The text changes width, as from "Choose" to "Choose (2)", so the layout has to ask for the
    // button's size again.
    _ui.choose->updateGeometry();
    _ui.sort->setEnabled(state.body != Body::loading && state.body != Body::accessDenied);

    // Picking a file leaves the entries shared with the old state, so the rows are not reset and
    // the current row and scroll position stay.
    if (!sameList(before.entries, state.entries)) {
        _model->setEntries(state.entries);
    }
    // Comes after the entries, so the marks are set on the rows now shown.
    _model->setSelection(state.selection);
    if (state.error && state.error != before.error) {
        _ui.error->setText(*state.error);
    }

    if (state.crumbs != before.crumbs) {
        _followCrumbs();
    }
    _ui.crumbArea->setVisible(state.body != Body::accessDenied);
    _ui.shortcutArea->setVisible(state.shortcutsShown());

    // Must come before the focus check below, which asks whether the focused widget is still
    // visible: "Try again" is hidden from here on once its listing succeeds.
    _ui.body->setCurrentIndex(int(state.body));
    if (state.body == Body::list) {
        QWidget *focused = focusWidget();
        // The list takes the focus only when no visible widget in the page has it, so a listing
        // that arrives does not pull it away from a button in use.
        if (focused == nullptr || focused == this || !focused->isVisible()) {
            _ui.list->setFocus(Qt::OtherFocusReason);
        }
        // No current row means the rows are new, so the view starts at the top instead of where
        // the last folder was scrolled to.
        if (!_ui.list->currentIndex().isValid()) {
            _ui.list->scrollToTop();
        }
    }
}

void FileExplorerScreen::_followCrumbs()
{
    const auto &theme = VornTheme::light();
    // Has to be read before the buttons are deleted, as the focus is lost with them.
    const bool hadFocus = std::any_of(_ui.crumbButtons.begin(), _ui.crumbButtons.end(),
                                      [](const QWidget *button) { return button->hasFocus(); });
    while (QLayoutItem *item = _ui.crumbRow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _ui.crumbButtons.clear();
    const QList<FileExplorerCrumb> &crumbs = _state.crumbs;
    QWidget *content = _ui.crumbArea->widget();
    for (int i = 0; i < crumbs.size(); ++i) {
        const FileExplorerCrumb &crumb = crumbs[i];
        if (i > 0) {
            auto *chevron = new VornIcon(QStringLiteral("chevron_right"), 16, theme.muted, content);
            chevron->setFixedSize(16, 16);
            _ui.crumbRow->addWidget(chevron, 0, Qt::AlignVCenter);
        }
        const QString label = fileExplorerShownName(crumb.label);
        // The last crumb is the folder shown and is plain text, not a button. Three crumbs make
        // two buttons, two chevrons and one text.
        if (i + 1 < crumbs.size()) {
            auto *button = new FileExplorerCrumbButton(label, content);
            connect(button, &QAbstractButton::clicked, this, [this, path = crumb.path] { _openDirectory(path); });
            _ui.crumbRow->addWidget(button, 0, Qt::AlignVCenter);
            _ui.crumbButtons.append(button);
        } else {
            // The crumbs before it keep their text 8 in from their edges; the current one lines up with them.
            auto *current = new VornText(label, theme.text.labelLarge.withColor(theme.ink).withWeight(700), content);
            current->setMaxLines(1);
            _ui.crumbRow->addSpacing(8);
            _ui.crumbRow->addWidget(current, 0, Qt::AlignVCenter);
        }
    }
    _ui.crumbRow->addStretch(1);
    // Measured once the row is filled again; 36 is the least height, however small the labels are.
    _ui.crumbArea->setFixedHeight(std::max(36, content->sizeHint().height()));
    // The last button is the folder just above the current one. At the top there is no button and
    // the focus is not set here.
    if (hadFocus && !_ui.crumbButtons.isEmpty()) {
        _ui.crumbButtons.last()->setFocus(Qt::OtherFocusReason);
    }
}

void FileExplorerScreen::resizeEvent(QResizeEvent *event)
{
    Page::resizeEvent(event);
    _ui.background->setGeometry(rect());
    // With a maximum of 800, a page 1200 wide gets a column 800 wide starting at 200, and a page
    // 600 wide is filled from edge to edge.
    const int maxWidth = int(VornTheme::light().fileExplorer.contentMaxWidth);
    const int width = std::min(this->width(), maxWidth);
    _ui.column->setGeometry((this->width() - width) / 2, 0, width, height());
}

QCoro::Task<QStringList> pickFileExplorerFiles(PageStack &stack)
{
    const std::optional<QVariant> result = co_await stack.push(new FileExplorerScreen);
    // _confirmMulti does not finish with an empty selection, so an empty list here means that the
    // page was left without a choice.
    co_return result ? result->toStringList() : QStringList();
}

} // namespace quorvel
