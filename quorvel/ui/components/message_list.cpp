/*
 * Shows one mail folder as a column with a search field, notices, thread rows and a footer, and
 * turns input into calls on the mailbox controller. Data runs in a circle: typing, clearing,
 * starring and refreshing go to the controller, its changed signal calls follow(), and follow()
 * updates the column from the controller's state. Threads become ThreadTile objects in the model,
 * which the delegate measures and paints. Opening a row takes another way out, through
 * openRequested with the thread's latest. follow() needs the child widgets in place, so the
 * constructor calls it last.
 */
#include "quorvel/ui/components/message_list.h"

#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/offline_banner.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/bird_refresh_indicator.h"
#include "vorn_ui/src/empty_state.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornTheme;

namespace {

constexpr int kSearchRadius = 16;

// Each row is drawn and sized by its ThreadTile alone; the base class does not paint, so the text
// from data() serves other uses such as tooltips and accessibility. Both methods look tiles up by
// row, so the model has to hold one tile for each row it reports.
class ThreadTileDelegate : public QStyledItemDelegate {
public:
    ThreadTileDelegate(ThreadListModel *model, QObject *parent) : QStyledItemDelegate(parent), _model(model) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        _model->tile(index.row()).paint(*painter, option.rect, option.state.testFlag(QStyle::State_MouseOver));
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {option.rect.width(), _model->tile(index.row()).height()};
    }

private:
    ThreadListModel *_model;
};

} // namespace

EmptyFolderText emptyFolderText(MailFolder folder, bool searching)
{
    // A search comes first: an empty result says nothing about whether the folder itself is empty.
    if (searching) {
        return {QStringLiteral("search_off"), QStringLiteral("Nothing matched"),
                QStringLiteral("Only mail already synced to this device is searchable.")};
    }
    switch (folder) {
    case MailFolder::inbox:
        return {QStringLiteral("inbox"), QStringLiteral("Your inbox is clear"),
                QStringLiteral("New mail lands here sealed — only this device can open it.")};
    case MailFolder::sent:
        return {QStringLiteral("send"), QStringLiteral("Nothing sent yet"),
                QStringLiteral("Messages you send will appear here once they leave this device.")};
    case MailFolder::drafts:
        return {QStringLiteral("edit_note"), QStringLiteral("No drafts"),
                QStringLiteral("Half-written messages stay on this device until you send them.")};
    case MailFolder::archive:
        return {QStringLiteral("archive"), QStringLiteral("Archive is empty"),
                QStringLiteral("Move finished threads here to keep the inbox calm.")};
    case MailFolder::spam:
        return {QStringLiteral("report"), QStringLiteral("No spam"),
                QStringLiteral("Suspicious mail the server flagged will collect here.")};
    case MailFolder::trash:
        return {QStringLiteral("delete"), QStringLiteral("Trash is empty"),
                QStringLiteral("Deleted messages wait here before they are gone for good.")};
    }
    return {};
}

// ---- Search field

SearchField::SearchField(QWidget *parent) : QWidget(parent)
{
    const auto &theme = VornTheme::light();
    setObjectName(QStringLiteral("searchFrame"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#searchFrame { background: %1; border: 1px solid %2; border-radius: %3px; }")
                      .arg(theme.scheme.surfaceContainerLow.name(), theme.stroke.name())
                      .arg(kSearchRadius));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 4, 0);
    row->setSpacing(8);
    row->addWidget(new vorn::ui::VornIcon(QStringLiteral("search"), 20, theme.muted, this));
    _edit = new QLineEdit(this);
    _edit->setPlaceholderText(QStringLiteral("Search this device"));
    _edit->setAccessibleName(QStringLiteral("Search this device"));
    _edit->setFrame(false);
    _edit->setMinimumHeight(42);
    _edit->setFont(theme.text.bodyMedium.font());
    _edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(theme.ink.name()));
    row->addWidget(_edit, 1);
    _clear = new vorn::ui::VornIconButton(QStringLiteral("close"), QStringLiteral("Clear search"), 20, this);
    _clear->setIconColor(theme.muted);
    _clear->setFixedSize(36, 36);
    _clear->hide();
    row->addWidget(_clear);
    connect(_edit, &QLineEdit::textChanged, this, &SearchField::changed);
    connect(_clear, &QAbstractButton::clicked, this, [this] {
        {
            // clear() would emit textChanged and so changed with an empty text as well; with the
            // signals blocked, one click starts one search, through cleared.
            const QSignalBlocker quiet(_edit);
            _edit->clear();
        }
        emit cleared();
    });
}

void SearchField::showQuery(const QString &query)
{
    _clear->setVisible(!query.isEmpty());
    // The controller's query wins when something else changed it (a reset after sign-out).
    if (_edit->text() != query) {
        // Blocked so that text coming from the controller is not sent back to it as a new search.
        // The comparison above spares the usual case, where the query is what was just typed:
        // setText() would move the cursor to the end.
        const QSignalBlocker quiet(_edit);
        _edit->setText(query);
    }
}

// ---- Model and view

void ThreadListModel::setThreads(QList<MailThread> threads, const QString &selectedId, const QDateTime &now,
                                 bool fresh)
{
    // _threads and _tiles keep the same length and order, since one row number is used for both.
    // The tiles are built before threads is moved from.
    QList<ThreadTile> tiles;
    tiles.reserve(threads.size());
    for (const MailThread &thread : threads) {
        tiles.append(ThreadTile::of(thread, selectedId, now));
    }
    // A fresh list is always reset, even at equal counts: going from a folder with 12 rows to
    // another with 12 must not pass as an update in place. A different count needs the reset as
    // well, because dataChanged cannot tell the view that rows came or went.
    if (!fresh && tiles.size() == _tiles.size()) {
        // Same number of rows (a star, a seen mark, a new selection): repaint in place, keep the scroll position.
        _threads = std::move(threads);
        _tiles = std::move(tiles);
        // With no rows the last index would be index(-1), which is invalid.
        if (!_tiles.isEmpty()) {
            emit dataChanged(index(0), index(int(_tiles.size()) - 1));
        }
        return;
    }
    beginResetModel();
    _threads = std::move(threads);
    _tiles = std::move(tiles);
    endResetModel();
}

int ThreadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_tiles.size());
}

QVariant ThreadListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _tiles.size()) {
        return {};
    }
    const ThreadTile &tile = _tiles.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return QStringLiteral("%1, %2").arg(tile.sender, tile.subject);
    case Qt::AccessibleTextRole:
        return tile.spokenText();
    case Qt::ToolTipRole:
        return tile.subject;
    default:
        return {};
    }
}

ThreadListView::ThreadListView(QWidget *parent) : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    viewport()->setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Messages"));
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }") + thinScrollBarStyle());
}

// A click is a press and a release of the left button on the same row, so the press only records
// the row and makes it current. Another button, or a press below the last row, where indexAt()
// gives an invalid index, records -1.
void ThreadListView::mousePressEvent(QMouseEvent *event)
{
    _pressedRow = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()).row() : -1;
    if (_pressedRow >= 0) {
        setCurrentIndex(model()->index(_pressedRow, 0));
    }
    event->accept();
}

// Pressing on row 3 and releasing on row 4 does nothing. The recorded row is reset on each
// release, whatever comes of it, so it cannot pair with a later one.
void ThreadListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    const int pressed = std::exchange(_pressedRow, -1);
    event->accept();
    if (event->button() != Qt::LeftButton || !index.isValid() || index.row() != pressed) {
        return;
    }
    // Both the rectangle and the point are in viewport coordinates, so the test holds at any
    // scroll position.
    if (ThreadTile::starRect(visualRect(index)).contains(at)) {
        emit starClicked(index.row());
    } else {
        emit openClicked(index.row());
    }
}

// _pressedRow is still -1 from the first release, so the release that ends the double click emits
// nothing: a double click on a row opens it once, and one on the star toggles it once.
void ThreadListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept(); // a double click is two clicks, not an edit
}

void ThreadListView::keyPressEvent(QKeyEvent *event)
{
    // Uses the current row, which a left press on a row also sets; other keys, such as the arrows,
    // go to QListView.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit openClicked(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

// ---- The list column

void MessageList::setBanner(QWidget *banner)
{
    banner->setParent(this);
    _top->insertWidget(0, banner);
}

MessageList::MessageList(MailboxController &mailbox, QWidget *parent) : QWidget(parent), _mailbox(mailbox)
{
    const auto &theme = VornTheme::light();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(0);

    auto *top = new QVBoxLayout;
    _top = top;
    top->setContentsMargins(16, 0, 16, 8);
    top->setSpacing(8);
    _search = new SearchField(this);
    top->addWidget(_search);
    _offline = new OfflineBanner(0, this);
    top->addWidget(_offline);
    _error = new ErrorNote(this);
    top->addWidget(_error);
    column->addLayout(top);

    _body = new QStackedWidget(this);
    _loading = new QWidget(_body);
    auto *loadingColumn = new QVBoxLayout(_loading);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(new vorn::ui::BirdLoader(40, QStringLiteral("Loading"), _loading), 0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);
    _body->addWidget(_loading);

    _model = new ThreadListModel(this);
    _view = new ThreadListView;
    _view->setModel(_model);
    _view->setItemDelegate(new ThreadTileDelegate(_model, _view));
    MailboxController *controller = &_mailbox;
    _refresh = new vorn::ui::BirdRefreshIndicator(_view, [controller] { return controller->refresh(); }, _body);
    // The page for threads is the indicator built around the view, not the view itself, so body()
    // and follow() work with _refresh.
    _body->addWidget(_refresh);

    _emptyPage = new QWidget(_body);
    new QVBoxLayout(_emptyPage);
    _emptyPage->layout()->setContentsMargins(0, 0, 0, 0);
    _body->addWidget(_emptyPage);
    column->addWidget(_body, 1);

    _footerBox = new QWidget(this);
    auto *footer = new QVBoxLayout(_footerBox);
    footer->setContentsMargins(20, 10, 20, 14);
    _footer = new vorn::ui::VornText(
        QStringLiteral("Search covers the mail stored on this device. The server holds only ciphertext and cannot "
                       "search it."),
        theme.text.bodySmall.withColor(theme.muted), _footerBox);
    footer->addWidget(_footer);
    column->addWidget(_footerBox);

    connect(_search, &SearchField::changed, this, [this](const QString &text) { _mailbox.search(text); });
    connect(_search, &SearchField::cleared, this, [this] { _mailbox.search(QString()); });
    connect(_view, &ThreadListView::openClicked, this,
            [this](int row) { emit openRequested(_model->thread(row).latest); });
    connect(_view, &ThreadListView::starClicked, this, [this](int row) {
        // The controller changes its list at once; the stored flag and the service follow without us waiting.
        _mailbox.toggleFlag(_model->thread(row).latest);
    });
    connect(&_mailbox, &MailboxController::changed, this, &MessageList::follow);
    // The changed signal reports later updates only, so the state at construction has to be shown
    // by this call.
    follow();
}

void MessageList::setSelectedId(const QString &id)
{
    if (id == _selectedId) {
        return;
    }
    _selectedId = id;
    follow();
}

MessageList::Body MessageList::body() const
{
    if (_body->currentWidget() == _loading) {
        return Body::loading;
    }
    return _body->currentWidget() == _refresh ? Body::threads : Body::empty;
}

void MessageList::showEmptyFolder(MailFolder folder, bool searching)
{
    // follow() comes here on each update that leaves no rows, so the widget is rebuilt only when
    // the folder or the search mode differs from what it shows.
    if (_emptyShown && _emptyShown->first == folder && _emptyShown->second == searching) {
        return;
    }
    _emptyShown = std::pair(folder, searching);
    delete _empty;
    const EmptyFolderText text = emptyFolderText(folder, searching);
    _empty = new vorn::ui::EmptyState(text.icon, text.title, text.line, {}, _emptyPage);
    _emptyPage->layout()->addWidget(_empty);
}

void MessageList::follow()
{
    const MailboxState &state = _mailbox.state();
    // A query of blanks counts as no search, but the field gets it untrimmed, so a space the user
    // types is not taken away.
    const bool searching = !state.query.trimmed().isEmpty();
    _search->showQuery(state.query);
    _offline->setVisible(state.offline);
    _offline->setCount(state.outboxCount);
    _error->setVisible(state.error.has_value());
    _error->setMessage(state.error.value_or(QString()));

    if (state.loading) {
        // The rows and _shownFolder stay as they were while loading. On a move from inbox to sent,
        // the first update after loading still finds inbox there and so counts as fresh.
        _body->setCurrentWidget(_loading);
    } else {
        const bool fresh = _shownFolder != state.folder;
        _shownFolder = state.folder;
        // Read before setThreads(), because a reset can move the bar; a new folder starts at the
        // top.
        const int scrolled = fresh ? 0 : _view->verticalScrollBar()->value();
        _model->setThreads(_mailbox.threads(), _selectedId, QDateTime::currentDateTime(), fresh);
        _view->verticalScrollBar()->setValue(scrolled);
        if (_model->rowCount() > 0) {
            _body->setCurrentWidget(_refresh);
        } else {
            showEmptyFolder(state.folder, searching);
            _body->setCurrentWidget(_emptyPage);
        }
    }
    _footerBox->setVisible(searching);
}

} // namespace quorvel
