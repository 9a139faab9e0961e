#pragma once
// The account's addresses: the primary one, its own aliases with how many it may have, and the team addresses it
// belongs to. An alias is added through a small dialog and removed after a question; every change reloads the
// list, and a failed load keeps the last list on screen under a card saying why.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/components/themed_dialog.h"
#include "quorvel/ui/screens/add_alias_dialog.h"

#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace vorn::ui {
class BirdLoader;
class SettingsPageScaffold;
class VornIconButton;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class FilledButton;
class MailRepository;

/// What the aliases page shows, replaced whole on every change.
struct AliasesState {
    std::optional<AliasBook> book;        // the last list received
    std::optional<QString> loadError;     // why the last load failed
    bool loading = true;                  // a load is running
    bool busy = false;                    // an add or a removal is running

    /// A book with room left, and nothing running.
    bool canAdd() const { return book && book->remaining > 0 && !busy && !loading; }
};

class AliasesScreen : public Page {
    Q_OBJECT
public:
    /// Notices ("… now delivers here.", a refused add) go to `pages`, so they outlive this page.
    AliasesScreen(MailRepository &repository, PageStack &pages, QWidget *parent = nullptr);

    const AliasesState &state() const { return _state; }

    /// Loads the list again (the page loads it once when first shown, and after every change). A failure keeps
    /// the list on screen and shows why.
    QCoro::Task<void> reload();
    /// Opens the add dialog, as both add buttons do; nothing unless adding is allowed.
    void add();
    /// Asks before removing `alias`, as its remove button does; nothing while an add or a removal runs.
    void remove(const MailAlias &alias);

    // What a user finds on screen.
    vorn::ui::SettingsPageScaffold *scaffold() const { return _scaffold; }
    vorn::ui::VornIconButton *addAction() const { return _addAction; }
    FilledButton *addButton() const { return _addButton; }
    /// The addresses of the rows, in order, as shown ("—" for a missing primary; "No aliases yet" for none).
    QString primaryText() const;
    QStringList aliasTexts() const;
    QStringList teamTexts() const;
    /// "Aliases  ·  2 of 25", or "" without a list.
    QString aliasesHeading() const;
    QList<vorn::ui::VornIconButton *> removeButtons() const { return _removeButtons; }
    /// The load error card's text, or "" when it is hidden.
    QString loadErrorText() const;
    bool loaderShown() const;
    /// The dialogs while they are open.
    AddAliasDialog *addDialog() const { return _addDialog; }
    ThemedDialog *removeQuestion() const { return _removeQuestion; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QCoro::Task<void> create(QString localPart);
    QCoro::Task<void> removeConfirmed(MailAlias alias);
    void setState(AliasesState state);
    void setBusy(bool busy);
    void follow();
    void rebuildBook();
    QWidget *section(const QString &title, QWidget *card, vorn::ui::VornText **heading = nullptr);
    QWidget *aliasesCard();
    QWidget *teamCard();
    void chainTabOrder();

    MailRepository &_repository;
    PageStack &_pages;
    AliasesState _state;
    std::optional<AliasBook> _shownBook;
    int _loadSerial = 0;
    bool _loadedOnce = false;
    bool _refocus = false;

    vorn::ui::SettingsPageScaffold *_scaffold;
    vorn::ui::VornIconButton *_addAction;
    QScrollArea *_scroll;
    QWidget *_errorCard;
    vorn::ui::VornText *_errorText;
    vorn::ui::BirdLoader *_loader;
    QWidget *_bookHolder;
    QVBoxLayout *_bookColumn;
    FilledButton *_addButton;
    vorn::ui::VornText *_primaryTitle = nullptr;
    vorn::ui::VornText *_aliasesHeading = nullptr;
    QList<vorn::ui::VornText *> _aliasTitles;
    QList<vorn::ui::VornText *> _teamTitles;
    QList<vorn::ui::VornIconButton *> _removeButtons;
    QPointer<AddAliasDialog> _addDialog;
    QPointer<ThemedDialog> _removeQuestion;
};

} // namespace quorvel
