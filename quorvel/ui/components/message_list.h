#pragma once
// The list column of the mailbox: the search field, the offline banner, the refresh error, the threads of the
// selected folder (painted row by row, only those on screen) inside pull-to-refresh, the empty-folder message and
// the search footer. A view of the mailbox controller: it follows every change the controller reports.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/ui/components/thread_tile.h"

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>

#include <optional>
#include <utility>

class QLineEdit;
class QStackedWidget;

namespace vorn::ui {
class BirdRefreshIndicator;
class EmptyState;
class VornIconButton;
class VornText;
} // namespace vorn::ui

class QVBoxLayout;

namespace quorvel {

class ErrorNote;
class MailboxController;
class OfflineBanner;

/// The empty-folder title and line: for `folder`, or for a search that found nothing.
struct EmptyFolderText {
    QString icon;
    QString title;
    QString line;
};
EmptyFolderText emptyFolderText(MailFolder folder, bool searching);

/// The search field: a search icon, the text, and a cross that empties it while a search is active.
class SearchField : public QWidget {
    Q_OBJECT
public:
    explicit SearchField(QWidget *parent = nullptr);
    QLineEdit *edit() const { return _edit; }
    vorn::ui::VornIconButton *clearButton() const { return _clear; }
    /// Shows the cross while `query` is not empty.
    void showQuery(const QString &query);

signals:
    void changed(const QString &text);
    void cleared();

private:
    QLineEdit *_edit;
    vorn::ui::VornIconButton *_clear;
};

/// The threads as rows, with the tile each row paints.
class ThreadListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    /// `fresh`: another folder's list, shown from its top; otherwise rows of the same count repaint in place.
    void setThreads(QList<MailThread> threads, const QString &selectedId, const QDateTime &now, bool fresh);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const MailThread &thread(int row) const { return _threads.at(row); }
    const ThreadTile &tile(int row) const { return _tiles.at(row); }

private:
    QList<MailThread> _threads;
    QList<ThreadTile> _tiles;
};

/// The list view of the threads: a click on a row's star stars it, a click elsewhere on the row opens it.
class ThreadListView : public QListView {
    Q_OBJECT
public:
    explicit ThreadListView(QWidget *parent = nullptr);

signals:
    void openClicked(int row);
    void starClicked(int row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int _pressedRow = -1;
};

class MessageList : public QWidget {
    Q_OBJECT
public:
    enum class Body { loading, threads, empty };

    explicit MessageList(MailboxController &mailbox, QWidget *parent = nullptr);
    /// Puts `banner` at the top of the list, above the search field.
    void setBanner(QWidget *banner);

    /// The envelope id of the selected message, highlighted in the list; empty for none.
    void setSelectedId(const QString &id);

    // What a user finds on screen.
    SearchField *searchField() const { return _search; }
    OfflineBanner *offlineBanner() const { return _offline; }
    ErrorNote *errorBox() const { return _error; }
    ThreadListView *threadView() const { return _view; }
    ThreadListModel *threadModel() const { return _model; }
    vorn::ui::BirdRefreshIndicator *refreshIndicator() const { return _refresh; }
    vorn::ui::EmptyState *emptyFolder() const { return _empty; }
    vorn::ui::VornText *searchFooter() const { return _footer; }
    Body body() const;

signals:
    /// The user opened a thread: its latest message.
    void openRequested(const MailEntry &entry);

private:
    void follow();
    void showEmptyFolder(MailFolder folder, bool searching);

    MailboxController &_mailbox;
    SearchField *_search;
    OfflineBanner *_offline;
    ErrorNote *_error;
    QStackedWidget *_body;
    QWidget *_loading;
    ThreadListView *_view;
    ThreadListModel *_model;
    vorn::ui::BirdRefreshIndicator *_refresh;
    QWidget *_emptyPage;
    vorn::ui::EmptyState *_empty = nullptr;
    std::optional<std::pair<MailFolder, bool>> _emptyShown;
    QWidget *_footerBox;
    vorn::ui::VornText *_footer;
    QString _selectedId;
    std::optional<MailFolder> _shownFolder;
    QVBoxLayout *_top = nullptr;
};

} // namespace quorvel
