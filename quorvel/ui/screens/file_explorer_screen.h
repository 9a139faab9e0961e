#pragma once
// The built-in file explorer: a full-window page in which the user walks the device's folders and chooses one or
// more files of one folder. It ends with the chosen paths (a QStringList), or without a result when left.

#include "quorvel/client/services/file_explorer_service.h"
#include "quorvel/ui/components/file_kinds.h"
#include "quorvel/ui/components/page_stack.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

class QAbstractButton;
class QHBoxLayout;
class QScrollArea;
class QStackedWidget;

namespace vorn::ui {
class SettingsAmbientBackground;
class VornIconButton;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class FileExplorerListModel;
class FileExplorerListView;
class FileExplorerSortSheet;
class FileExplorerThumbnails;
class FilledButton;
class TextButton;

/// One step of the breadcrumb bar: its label and the folder it opens.
struct FileExplorerCrumb {
    QString label;
    QString path;
    bool operator==(const FileExplorerCrumb &) const = default;
};

/// The parent folder of `path` (the path itself at a root).
QString fileExplorerParent(const QString &path);
/// The crumbs from the top down to `current`: each folder from `current` up to `root`, or up to the top of the
/// file system when `current` lies outside `root`. The root is "Internal storage" when it is a device's internal
/// storage ("emulated/0" in it, or exactly "/sdcard"), else its last component, or "Files" when that is empty; any
/// other folder is its last component, or its whole path when that is empty.
QList<FileExplorerCrumb> fileExplorerCrumbs(const QString &current, const QString &root);
/// The text of a shortcut: its name when it has one, else the text of its label key ("downloads" gives
/// "Downloads", "dcim" "Camera", "internal" "Internal storage"...), else the key unchanged.
QString fileExplorerShortcutLabel(const FileExplorerShortcut &shortcut);
/// The tile a shortcut shows: pictures for "pictures" and "dcim", video for "videos", audio for "music", folder
/// for the others.
FileExplorerKind fileExplorerShortcutKind(const QString &labelKey);

class FileExplorerScreen : public Page {
    Q_OBJECT
public:
    enum class Body { accessDenied, loading, error, empty, list };

    /// Starts at once: storage access, the remembered folder and sort, then the first listing.
    explicit FileExplorerScreen(QWidget *parent = nullptr);
    ~FileExplorerScreen() override;

    /// The back gesture (the mouse's back button): clears the selection, or opens the parent folder, and closes
    /// the page only at the root with nothing selected.
    bool requestLeave() override;

    // What the screen shows, for tests and screenshots.
    Body body() const;
    QString rootPath() const { return _rootPath; }
    QString currentPath() const { return _currentPath; }
    const QList<FileExplorerEntry> &entries() const;
    QStringList selection() const { return _selection; }
    FileExplorerSort sort() const { return _sort; }
    std::optional<QString> errorText() const { return _error; }
    QList<FileExplorerCrumb> crumbs() const { return _crumbs; }
    /// The crumbs that open their folder (every one but the last).
    QList<QAbstractButton *> crumbButtons() const { return _crumbButtons; }
    bool shortcutsShown() const;
    QList<QAbstractButton *> shortcutTiles() const { return _shortcutTiles; }
    /// How many listings were started.
    int listingsStarted() const { return _loadGeneration; }
    vorn::ui::VornIconButton *backButton() const { return _back; }
    vorn::ui::VornIconButton *sortButton() const { return _sortButton; }
    TextButton *chooseButton() const { return _choose; }
    TextButton *retryButton() const { return _retry; }
    FilledButton *allowButton() const { return _allow; }
    FileExplorerListView *listView() const { return _view; }
    FileExplorerListModel *listModel() const { return _model; }
    FileExplorerThumbnails *thumbnails() const { return _thumbnails; }
    /// The open sort sheet, or null.
    FileExplorerSortSheet *sortSheet() const;
    void openSortSheet();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _bootstrap();
    QCoro::Task<void> _load();
    void _startLoad();
    void _openDirectory(const QString &path);
    void _pick(int row);
    void _goBack();
    void _confirmMulti();
    void _setSort(FileExplorerSort sort);
    void _closeWithoutResult();
    void _follow();
    void _rebuildCrumbs();
    QWidget *_buildTopBar();
    QWidget *_buildShortcutRow();
    QWidget *_buildBody();

    QString _rootPath;
    QString _currentPath;
    QList<FileExplorerShortcut> _shortcuts;
    QStringList _selection;
    bool _loading = true;
    bool _accessDenied = false;
    std::optional<QString> _error;
    int _loadGeneration = 0;
    FileExplorerSort _sort;
    bool _closing = false;
    QList<FileExplorerCrumb> _crumbs;

    vorn::ui::SettingsAmbientBackground *_background;
    QWidget *_column = nullptr;
    vorn::ui::VornIconButton *_back = nullptr;
    vorn::ui::VornIconButton *_sortButton = nullptr;
    TextButton *_choose = nullptr;
    QScrollArea *_crumbArea = nullptr;
    QHBoxLayout *_crumbRow = nullptr;
    QList<QAbstractButton *> _crumbButtons;
    QScrollArea *_shortcutArea = nullptr;
    QList<QAbstractButton *> _shortcutTiles;
    QStackedWidget *_body = nullptr;
    vorn::ui::VornText *_errorLabel = nullptr;
    TextButton *_retry = nullptr;
    FilledButton *_allow = nullptr;
    FileExplorerThumbnails *_thumbnails;
    FileExplorerListModel *_model;
    FileExplorerListView *_view = nullptr;
    QPointer<FileExplorerSortSheet> _sheet;
};

/// Opens the explorer on `stack` to choose files and returns their paths in the order chosen; an empty list when
/// the user left without choosing.
QCoro::Task<QStringList> pickFileExplorerFiles(PageStack &stack);

} // namespace quorvel
