#include "quorvel/ui/screens/file_explorer_screen.h"

#include "quorvel/ui/components/file_explorer_icon.h"
#include "quorvel/ui/components/file_explorer_list.h"
#include "quorvel/ui/components/file_explorer_sort_sheet.h"
#include "quorvel/ui/components/file_explorer_thumbnails.h"
#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/empty_state.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/panel.h"
#include "vorn_ui/src/settings.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

using vorn::ui::BirdLoader;
using vorn::ui::EmptyState;
using vorn::ui::VornIcon;
using vorn::ui::VornIconButton;
using vorn::ui::VornText;
using vorn::ui::VornTheme;
using vorn::ui::withOpacity;

namespace {

const QString kCouldNotOpen = QStringLiteral("This folder could not be opened.");

bool isActivateKey(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

/// A flat, focusable button that Enter presses too.
class FlatButton : public QAbstractButton {
public:
    explicit FlatButton(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (isActivateKey(event)) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void paintHover(QPainter &painter, double radius)
    {
        if (underMouse() || isDown() || hasFocus()) {
            const auto &theme = VornTheme::light();
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
            painter.fillPath(shape, withOpacity(theme.brand, isDown() ? 0.12 : 0.07));
        }
    }
};

/// A breadcrumb that opens its folder.
class CrumbButton : public FlatButton {
public:
    CrumbButton(const QString &label, QWidget *parent) : FlatButton(parent)
    {
        setText(label);
        setAccessibleName(label);
        setFont(crumbStyle().font(vorn::ui::DisplayPreferences::instance().textScale()));
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 16, std::max(32, metrics.height() + 12)};
    }
    static vorn::ui::TextStyle crumbStyle()
    {
        const auto &theme = VornTheme::light();
        return theme.text.labelLarge.withColor(theme.muted);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintHover(painter, height() / 2.0);
        painter.setFont(font());
        painter.setPen(crumbStyle().color);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

/// A shortcut: its kind tile above its label on one line.
class ShortcutTile : public FlatButton {
public:
    ShortcutTile(const FileExplorerShortcut &shortcut, QWidget *parent) : FlatButton(parent)
    {
        const auto &theme = VornTheme::light();
        const QString label = fileExplorerShortcutLabel(shortcut);
        setAccessibleName(label);
        setFixedWidth(int(theme.fileExplorer.shortcutTileWidth));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(4, 10, 4, 8);
        column->setSpacing(8);
        auto *icon = new FileExplorerKindIcon(fileExplorerShortcutKind(shortcut.labelKey), this);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        auto *text = new VornText(label, theme.text.labelMedium.withColor(theme.ink).withWeight(600), this);
        text->setHorizontalAlignment(Qt::AlignHCenter);
        text->setMaxLines(1);
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintHover(painter, 18);
    }
};

/// A horizontally scrolling row without a frame or a visible bar, for the crumbs and the shortcuts.
QScrollArea *horizontalStrip(QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFocusPolicy(Qt::NoFocus);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    area->setWidget(content);
    // The page's soft background shows through (setWidget makes the content paint its own).
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return area;
}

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

QString lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

QString fileExplorerParent(const QString &path)
{
    // The folder part of the path: a root ("/", "C:\\") is its own parent.
    return normaliseFileExplorerPath(QFileInfo(path).path());
}

QList<FileExplorerCrumb> fileExplorerCrumbs(const QString &current, const QString &root)
{
    QList<FileExplorerCrumb> crumbs;
    QString path = current;
    // A path has at most as many parents as it has characters; the bound keeps an odd path from looping.
    for (qsizetype step = 0; step <= current.size() + 1; ++step) {
        if (path == root) {
            const bool internal = root.contains(QStringLiteral("emulated/0")) || root == QStringLiteral("/sdcard");
            const QString name = lastComponent(root);
            crumbs.append({internal ? QStringLiteral("Internal storage") : (name.isEmpty() ? QStringLiteral("Files") : name),
                           root});
            break;
        }
        const QString name = lastComponent(path);
        crumbs.append({name.isEmpty() ? path : name, path});
        const QString parent = fileExplorerParent(path);
        if (parent == path) {
            break;
        }
        path = parent;
    }
    std::reverse(crumbs.begin(), crumbs.end());
    return crumbs;
}

QString fileExplorerShortcutLabel(const FileExplorerShortcut &shortcut)
{
    if (!shortcut.name.isEmpty()) {
        return fileExplorerShownName(shortcut.name);
    }
    static const QHash<QString, QString> labels{
        {QStringLiteral("downloads"), QStringLiteral("Downloads")},
        {QStringLiteral("documents"), QStringLiteral("Documents")},
        {QStringLiteral("pictures"), QStringLiteral("Pictures")},
        {QStringLiteral("videos"), QStringLiteral("Videos")},
        {QStringLiteral("music"), QStringLiteral("Music")},
        {QStringLiteral("dcim"), QStringLiteral("Camera")},
        {QStringLiteral("internal"), QStringLiteral("Internal storage")},
    };
    return labels.value(shortcut.labelKey, shortcut.labelKey);
}

FileExplorerKind fileExplorerShortcutKind(const QString &labelKey)
{
    if (labelKey == QStringLiteral("pictures") || labelKey == QStringLiteral("dcim")) {
        return FileExplorerKind::image;
    }
    if (labelKey == QStringLiteral("videos")) {
        return FileExplorerKind::video;
    }
    if (labelKey == QStringLiteral("music")) {
        return FileExplorerKind::audio;
    }
    return FileExplorerKind::folder;
}

// ---- The page

FileExplorerScreen::FileExplorerScreen(QWidget *parent)
    : Page(parent), _rootPath(fileExplorerDefaultRoot()), _currentPath(_rootPath),
      _shortcuts(fileExplorerShortcuts()), _background(new vorn::ui::SettingsAmbientBackground(this)),
      _thumbnails(new FileExplorerThumbnails(this)), _model(new FileExplorerListModel(this))
{
    setAccessibleName(QStringLiteral("Choose files"));
    _background->lower();
    _column = new QWidget(this);
    auto *column = new QVBoxLayout(_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_buildTopBar());
    _crumbArea = horizontalStrip(new QWidget, _column);
    _crumbRow = new QHBoxLayout(_crumbArea->widget());
    _crumbRow->setContentsMargins(8, 0, 8, 0);
    _crumbRow->setSpacing(0);
    // Always scrolled to its end: the current folder stays in sight however deep it lies.
    connect(_crumbArea->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { _crumbArea->horizontalScrollBar()->setValue(maximum); });
    column->addWidget(_crumbArea);
    column->addWidget(_buildShortcutRow());
    column->addWidget(_buildBody(), 1);

    connect(_thumbnails, &FileExplorerThumbnails::ready, this, [this](const QString &path) {
        if (const int row = _model->rowOf(path); row >= 0 && _view != nullptr) {
            _view->update(_model->index(row));
        }
    });
    _follow();
    _bootstrap();
}

FileExplorerScreen::~FileExplorerScreen() = default;

QWidget *FileExplorerScreen::_buildTopBar()
{
    const auto &theme = VornTheme::light();
    auto *bar = new QWidget(_column);
    bar->setFixedHeight(int(theme.appBar.height));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 12, 0);
    row->setSpacing(4);
    _back = new VornIconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), 24, bar);
    _back->setIconColor(theme.ink);
    auto *title = new VornText(QStringLiteral("Choose files"), theme.text.titleLarge.withWeight(600), bar);
    title->setMaxLines(1);
    _sortButton = new VornIconButton(QStringLiteral("sort"), QStringLiteral("Sort"), 24, bar);
    _sortButton->setIconColor(theme.ink);
    _choose = new TextButton(QStringLiteral("Choose"), {}, bar);
    _choose->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(_back);
    row->addSpacing(4);
    row->addWidget(title, 1, Qt::AlignVCenter);
    row->addWidget(_sortButton);
    row->addWidget(_choose);
    connect(_back, &QAbstractButton::clicked, this, &FileExplorerScreen::_goBack);
    connect(_sortButton, &QAbstractButton::clicked, this, &FileExplorerScreen::openSortSheet);
    connect(_choose, &QAbstractButton::clicked, this, &FileExplorerScreen::_confirmMulti);
    return bar;
}

QWidget *FileExplorerScreen::_buildShortcutRow()
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(8, 2, 8, 6);
    row->setSpacing(4);
    for (const FileExplorerShortcut &shortcut : std::as_const(_shortcuts)) {
        auto *tile = new ShortcutTile(shortcut, content);
        connect(tile, &QAbstractButton::clicked, this, [this, path = shortcut.path] { _openDirectory(path); });
        row->addWidget(tile);
        _shortcutTiles.append(tile);
    }
    row->addStretch(1);
    _shortcutArea = horizontalStrip(content, _column);
    _shortcutArea->setFixedHeight(content->sizeHint().height());
    return _shortcutArea;
}

QWidget *FileExplorerScreen::_buildBody()
{
    const auto &theme = VornTheme::light();
    _body = new QStackedWidget(_column);

    auto *denied = new QWidget;
    auto *deniedColumn = new QVBoxLayout(denied);
    deniedColumn->addStretch(1);
    deniedColumn->addWidget(new EmptyState(QStringLiteral("folder_off"), QStringLiteral("Allow all files"),
                                           QStringLiteral("Quorvel needs access to browse folders on this device.")));
    _allow = new FilledButton(QStringLiteral("Allow access"));
    deniedColumn->addWidget(_allow, 0, Qt::AlignHCenter);
    deniedColumn->addStretch(2);
    connect(_allow, &QAbstractButton::clicked, this, &FileExplorerScreen::_bootstrap);

    auto *loader = new BirdLoader(40);

    _errorLabel = new VornText(kCouldNotOpen, theme.text.bodyLarge.withColor(theme.ink));
    _errorLabel->setHorizontalAlignment(Qt::AlignHCenter);
    _retry = new TextButton(QStringLiteral("Try again"), QStringLiteral("refresh"));
    _retry->setFocusPolicy(Qt::StrongFocus);
    connect(_retry, &QAbstractButton::clicked, this, &FileExplorerScreen::_startLoad);

    auto *empty = new EmptyState(QStringLiteral("folder_open"), QStringLiteral("This folder is empty"));

    _view = new FileExplorerListView;
    _view->setModel(_model);
    _view->setItemDelegate(new FileExplorerRowDelegate(*_thumbnails, _view));
    connect(_view, &FileExplorerListView::rowChosen, this, &FileExplorerScreen::_pick);
    auto *panel = new vorn::ui::VornPanel(_view, 8, theme.panelStyle.radius);

    auto *listPage = new QWidget;
    auto *listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(16, 4, 16, 16);
    listColumn->addWidget(panel);

    _body->addWidget(denied);                   // Body::accessDenied
    _body->addWidget(centred(loader));          // Body::loading
    _body->addWidget(centred(_errorLabel, _retry)); // Body::error
    _body->addWidget(centred(empty));           // Body::empty
    _body->addWidget(listPage);                 // Body::list
    return _body;
}

// ---- State

FileExplorerScreen::Body FileExplorerScreen::body() const
{
    if (_accessDenied) {
        return Body::accessDenied;
    }
    if (_loading) {
        return Body::loading;
    }
    if (_error) {
        return Body::error;
    }
    return _model->entries().isEmpty() ? Body::empty : Body::list;
}

const QList<FileExplorerEntry> &FileExplorerScreen::entries() const
{
    return _model->entries();
}

bool FileExplorerScreen::shortcutsShown() const
{
    return _currentPath == _rootPath && !_shortcuts.isEmpty() && !_accessDenied;
}

void FileExplorerScreen::_bootstrap()
{
    if (!ensureFileExplorerStorageAccess()) {
        _accessDenied = true;
        _loading = false;
        _follow();
        return;
    }
    if (const std::optional<QString> remembered = loadLastFileExplorerFolder()) {
        _currentPath = *remembered;
    }
    _sort = loadFileExplorerSort();
    _startLoad();
}

void FileExplorerScreen::_startLoad()
{
    // Every failure is caught inside and becomes the screen's error; nothing is left to the caller.
    _load();
}

QCoro::Task<void> FileExplorerScreen::_load()
{
    const int generation = ++_loadGeneration;
    _loading = true;
    _error.reset();
    _accessDenied = false;
    _model->setEntries({});
    _selection.clear();
    _thumbnails->cancelPending();
    _follow();

    const QPointer<FileExplorerScreen> self(this);
    std::optional<QList<FileExplorerEntry>> entries;
    try {
        entries = co_await listFileExplorerDirectory(_currentPath, _sort);
    } catch (const std::exception &) {
        // The folder could not be listed; the screen says so in its own words.
    }
    if (!self || generation != self->_loadGeneration) {
        co_return;
    }
    self->_loading = false;
    if (entries) {
        self->_model->setEntries(*entries);
    } else {
        self->_error = kCouldNotOpen;
    }
    self->_follow();
}

void FileExplorerScreen::_openDirectory(const QString &path)
{
    _currentPath = normaliseFileExplorerPath(path);
    _startLoad();
}

void FileExplorerScreen::_pick(int row)
{
    if (row < 0 || row >= _model->entries().size()) {
        return;
    }
    const FileExplorerEntry entry = _model->entries().at(row);
    if (entry.isDirectory) {
        _openDirectory(entry.path);
        return;
    }
    if (!_selection.removeOne(entry.path)) {
        _selection.append(entry.path);
    }
    _follow();
}

void FileExplorerScreen::_goBack()
{
    if (!_selection.isEmpty()) {
        _selection.clear();
        _follow();
        return;
    }
    const QString parent = fileExplorerParent(_currentPath);
    if (_currentPath != _rootPath && parent != _currentPath) {
        _openDirectory(parent);
        return;
    }
    _closeWithoutResult();
}

bool FileExplorerScreen::requestLeave()
{
    if (_closing) {
        return true;
    }
    if (_sheet) {
        _sheet->close();
        return false;
    }
    if (_currentPath == _rootPath && _selection.isEmpty()) {
        return true;
    }
    _goBack();
    return _closing;
}

void FileExplorerScreen::_closeWithoutResult()
{
    _closing = true;
    leave();
}

void FileExplorerScreen::_confirmMulti()
{
    if (_selection.isEmpty()) {
        return;
    }
    saveLastFileExplorerFolder(_currentPath);
    finish(QVariant(_selection));
}

void FileExplorerScreen::_setSort(FileExplorerSort sort)
{
    if (sort == _sort) {
        return;
    }
    _sort = sort;
    saveFileExplorerSort(sort);
    if (_model->entries().size() < kFileExplorerMaxEntries) {
        if (!_loading && !_error) {
            _model->setEntries(sortFileExplorerEntries(_model->entries(), sort));
            _follow();
        }
        return;
    }
    // A cut listing holds the first 2000 in the old order: the new order needs the folder listed again.
    _startLoad();
}

FileExplorerSortSheet *FileExplorerScreen::sortSheet() const
{
    return _sheet;
}

void FileExplorerScreen::openSortSheet()
{
    if (_sheet || !_sortButton->isEnabled()) {
        return;
    }
    _sheet = new FileExplorerSortSheet(_sort, this);
    connect(_sheet, &FileExplorerSortSheet::sortChosen, this, &FileExplorerScreen::_setSort);
    connect(_sheet, &FileExplorerSortSheet::closed, this, [this] {
        // The sheet deletes itself later; from now on it is gone for the screen.
        _sheet = nullptr;
        _sortButton->setFocus(Qt::OtherFocusReason);
    });
}

// ---- Drawing

void FileExplorerScreen::_follow()
{
    const int count = int(_selection.size());
    const QString chooseText = count == 0 ? QStringLiteral("Choose") : QStringLiteral("Choose (%1)").arg(count);
    _choose->setText(chooseText);
    _choose->setAccessibleName(chooseText);
    _choose->setEnabled(count > 0);
    _choose->updateGeometry();
    _sortButton->setEnabled(!_loading && !_accessDenied);
    _model->setSelection(_selection);

    if (_crumbs.isEmpty() || _crumbs.last().path != _currentPath) {
        _rebuildCrumbs();
    }
    _crumbArea->setVisible(!_accessDenied);
    _shortcutArea->setVisible(shortcutsShown());

    const Body shown = body();
    _body->setCurrentIndex(int(shown));
    if (shown == Body::list) {
        QWidget *focused = focusWidget();
        if (focused == nullptr || focused == this || !focused->isVisible()) {
            _view->setFocus(Qt::OtherFocusReason);
        }
        if (!_view->currentIndex().isValid()) {
            _view->scrollToTop();
        }
    }
}

void FileExplorerScreen::_rebuildCrumbs()
{
    const auto &theme = VornTheme::light();
    const bool hadFocus = std::any_of(_crumbButtons.begin(), _crumbButtons.end(),
                                      [](QAbstractButton *button) { return button->hasFocus(); });
    while (QLayoutItem *item = _crumbRow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _crumbButtons.clear();
    _crumbs = fileExplorerCrumbs(_currentPath, _rootPath);
    QWidget *content = _crumbArea->widget();
    for (int i = 0; i < _crumbs.size(); ++i) {
        const FileExplorerCrumb &crumb = _crumbs[i];
        if (i > 0) {
            auto *chevron = new VornIcon(QStringLiteral("chevron_right"), 16, theme.muted, content);
            chevron->setFixedSize(16, 16);
            _crumbRow->addWidget(chevron, 0, Qt::AlignVCenter);
        }
        const QString label = fileExplorerShownName(crumb.label);
        if (i + 1 < _crumbs.size()) {
            auto *button = new CrumbButton(label, content);
            connect(button, &QAbstractButton::clicked, this, [this, path = crumb.path] { _openDirectory(path); });
            _crumbRow->addWidget(button, 0, Qt::AlignVCenter);
            _crumbButtons.append(button);
        } else {
            // The crumbs before it keep their text 8 in from their edges; the current one lines up with them.
            auto *current = new VornText(label, theme.text.labelLarge.withColor(theme.ink).withWeight(700), content);
            current->setMaxLines(1);
            _crumbRow->addSpacing(8);
            _crumbRow->addWidget(current, 0, Qt::AlignVCenter);
        }
    }
    _crumbRow->addStretch(1);
    _crumbArea->setFixedHeight(std::max(36, content->sizeHint().height()));
    if (hadFocus && !_crumbButtons.isEmpty()) {
        _crumbButtons.last()->setFocus(Qt::OtherFocusReason);
    }
}

void FileExplorerScreen::keyPressEvent(QKeyEvent *event)
{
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

void FileExplorerScreen::resizeEvent(QResizeEvent *event)
{
    Page::resizeEvent(event);
    _background->setGeometry(rect());
    const int maxWidth = int(VornTheme::light().fileExplorer.contentMaxWidth);
    const int width = std::min(this->width(), maxWidth);
    _column->setGeometry((this->width() - width) / 2, 0, width, height());
}

QCoro::Task<QStringList> pickFileExplorerFiles(PageStack &stack)
{
    const std::optional<QVariant> result = co_await stack.push(new FileExplorerScreen);
    co_return result ? result->toStringList() : QStringList();
}

} // namespace quorvel
