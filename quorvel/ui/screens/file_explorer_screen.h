#pragma once
// The built-in file explorer: a full-window page in which the user walks the device's folders and chooses one or
// more files of one folder. It ends with the chosen paths (a QStringList), or without a result when left.

#include "quorvel/client/services/file_explorer_paths.h"
#include "quorvel/client/services/file_explorer_service.h"
#include "quorvel/ui/components/page_stack.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;

namespace vorn::ui {
class SettingsAmbientBackground;
class VornIconButton;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class FileExplorerCrumbButton;
class FileExplorerListModel;
class FileExplorerListView;
class FileExplorerSortSheet;
class FileExplorerThumbnails;
class TextButton;

/// What the explorer shows. The screen replaces it whole and its widgets follow it.
struct FileExplorerState {
    /// What fills the page under the crumbs and shortcuts.
    enum class Body { accessDenied, loading, error, empty, list };

    QString root;   // where the explorer starts unless a folder is remembered; going back stops here
    QString folder; // the folder shown
    QList<FileExplorerCrumb> crumbs;        // from the top down to `folder`
    QList<FileExplorerShortcut> shortcuts;  // the shortcut row, found once when the page opens
    Body body = Body::loading;
    QList<FileExplorerEntry> entries;       // the listing of `folder`, at most 2000; empty while loading or failed
    QStringList selection;                  // chosen files of `folder`, in the order chosen
    FileExplorerSort sort;
    std::optional<QString> error;           // the text of Body::error
    int listing = 0; // bumped by every listing started; a listing that comes back after another began is dropped

    /// The shortcut row shows at the root only, when there are shortcuts and the folders may be browsed.
    bool shortcutsShown() const;

    bool operator==(const FileExplorerState &) const = default;
};

/// The widgets carry object names for whoever drives the page from outside (tests, screenshots, benchmarks):
/// "fileExplorerBack", "fileExplorerSort", "fileExplorerChoose", "fileExplorerCrumbs" (the breadcrumb strip),
/// "fileExplorerShortcuts" (the shortcut strip), "fileExplorerList", "fileExplorerError", "fileExplorerRetry",
/// "fileExplorerAllow", "fileExplorerSortSheet" and "fileExplorerThumbnails".
class FileExplorerScreen : public Page {
    Q_OBJECT
public:
    using Body = FileExplorerState::Body;

    /// Starts at once: storage access, the remembered folder and sort, then the first listing.
    explicit FileExplorerScreen(QWidget *parent = nullptr);
    ~FileExplorerScreen() override;

    const FileExplorerState &state() const { return _state; }

    /// The back gesture (the mouse's back button): clears the selection, or opens the parent folder, and closes
    /// the page only at the root with nothing selected.
    bool requestLeave() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    /// Built once; only the crumbs are built again, each time the folder changes.
    struct Widgets {
        vorn::ui::SettingsAmbientBackground *background = nullptr;
        QWidget *column = nullptr; // the page's content, centred at most the theme's width wide
        vorn::ui::VornIconButton *back = nullptr;
        vorn::ui::VornIconButton *sort = nullptr;
        TextButton *choose = nullptr;
        QScrollArea *crumbArea = nullptr;
        QHBoxLayout *crumbRow = nullptr;
        QList<FileExplorerCrumbButton *> crumbButtons; // every crumb but the current folder's
        QScrollArea *shortcutArea = nullptr;
        QStackedWidget *body = nullptr; // a page per Body, in its order
        vorn::ui::VornText *error = nullptr;
        FileExplorerListView *list = nullptr;
        QPointer<FileExplorerSortSheet> sheet;
    };

    void _setState(FileExplorerState state);
    void _follow(const FileExplorerState &before);
    void _followCrumbs();

    void _bootstrap();
    /// Shows `next` loading and lists its folder in its sort; the listing, or the error, follows.
    void _startLoad(FileExplorerState next);
    QCoro::Task<void> _load(FileExplorerState next);
    void _openDirectory(const QString &path);
    void _pick(int row);
    void _goBack();
    void _confirmMulti();
    void _setSort(FileExplorerSort sort);
    void _openSortSheet();
    void _closeWithoutResult();

    QWidget *_buildTopBar();
    QWidget *_buildCrumbStrip();
    QWidget *_buildShortcutRow();
    QWidget *_buildBody();

    FileExplorerState _state;
    bool _closing = false; // the page is on its way out: the back gesture no longer steps back
    FileExplorerThumbnails *_thumbnails;
    FileExplorerListModel *_model;
    Widgets _ui;
};

/// Opens the explorer on `stack` to choose files and returns their paths in the order chosen; an empty list when
/// the user left without choosing.
QCoro::Task<QStringList> pickFileExplorerFiles(PageStack &stack);

} // namespace quorvel
