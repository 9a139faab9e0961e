/*
 * Builds the aliases page and keeps it in step with one AliasesState value. A load, an addition or
 * a removal copies that state, changes the copy and hands it to setState(), which stores it and
 * calls follow() to update the widgets; rows are rebuilt only when the book itself differs from
 * the one shown. Adding and removing both start with a dialog, whose acceptance starts a coroutine
 * that calls the repository and then awaits reload(). The page can be destroyed while a coroutine
 * waits, so each one holds a QPointer to it and tests that before touching a member again.
 */
#include "quorvel/ui/screens/aliases_screen.h"

#include "quorvel/client/net/api_client.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/themed_dialog.h"
#include "quorvel/ui/screens/add_alias_dialog.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/chip.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/settings.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::BirdLoader;
using vorn::ui::SettingsCard;
using vorn::ui::SettingsListTile;
using vorn::ui::SettingsPageScaffold;
using vorn::ui::VornIconButton;
using vorn::ui::VornText;
using vorn::ui::VornTheme;
using vorn::ui::settingsPastelIcon;

namespace {

const QString kAddAlias = QStringLiteral("Add alias");

/// The text a failure shows: the service's own message, or the failure's.
QString failureText(const std::exception &error)
{
    // The catch blocks pass the exception by reference, so its dynamic type survives and the cast
    // can find an ApiException. Any other exception falls through to what(), read as UTF-8.
    if (const auto *api = dynamic_cast<const ApiException *>(&error)) {
        return api->message();
    }
    return QString::fromUtf8(error.what());
}

/// Notices go to the page stack, which outlives the page: a refusal that arrives after the user left still shows.
void notify(const QPointer<PageStack> &pages, const QString &text)
{
    // The QPointer turns null when the stack is destroyed, so a notice arriving after that is
    // dropped.
    if (pages) {
        pages->notify(text, VornTheme::light().snackBar.durationMs);
    }
}

VornText *rowTitle(const QString &text, QWidget *parent)
{
    // Limited to one line, so a long address cannot make its row taller.
    auto *title = new VornText(text, VornTheme::light().settings.rowTitle, parent);
    title->setMaxLines(1);
    return title;
}

} // namespace

// Builds the fixed frame once: intro text, error card, loader, the holder for the book's sections,
// and the bottom add button. Only the contents of _bookHolder are replaced later, so the other
// widgets keep their identity, connections and place in the column. No request is sent from here;
// the first load waits for showEvent().
AliasesScreen::AliasesScreen(MailRepository &repository, PageStack &pages, QWidget *parent)
    : Page(parent), _repository(repository), _pages(pages)
{
    const auto &theme = VornTheme::light();
    setAccessibleName(QStringLiteral("Aliases"));

    _addAction = new VornIconButton(QStringLiteral("add"), kAddAlias);
    _addAction->setToolTip(kAddAlias);
    _addAction->setIconColor(theme.ink);
    connect(_addAction, &QAbstractButton::clicked, this, &AliasesScreen::add);

    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->setAccessibleName(QStringLiteral("Aliases"));
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));

    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    auto *centred = new QHBoxLayout(page);
    centred->setContentsMargins(theme.settings.listPadding);
    auto *list = new QWidget(page);
    list->setMaximumWidth(int(theme.settings.listMaxWidth));
    centred->addWidget(list);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(theme.settings.sectionGap));

    column->addWidget(new VornText(QStringLiteral("Extra addresses on your domain. Mail to any of them lands in this "
                                                  "inbox, and you can send from them when you write a message."),
                                   theme.text.bodyMedium.withColor(theme.muted), list));

    auto *errorBlock = new QWidget;
    auto *errorColumn = new QVBoxLayout(errorBlock);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->setSpacing(2);
    errorColumn->addWidget(rowTitle(QStringLiteral("Could not load aliases"), errorBlock));
    _errorText = new VornText(QString(), theme.settings.rowSubtitle, errorBlock);
    errorColumn->addWidget(_errorText);
    // The card stays in the layout for the life of the page. follow() only shows or hides it and
    // fills in _errorText, so an error appears above the list without rebuilding the rows.
    _errorCard = new SettingsCard(
        {new SettingsListTile(settingsPastelIcon(QStringLiteral("warning_amber"), QStringLiteral("error"),
                                                 theme.settings.errorIcon),
                              errorBlock)},
        list);
    _errorCard->setAccessibleName(QStringLiteral("Could not load aliases"));
    _errorCard->hide();
    column->addWidget(_errorCard);

    _loader = new BirdLoader(theme.settings.pageLoader, QStringLiteral("Loading aliases"), list);
    column->addWidget(_loader, 0, Qt::AlignHCenter);

    _bookHolder = new QWidget(list);
    _bookColumn = new QVBoxLayout(_bookHolder);
    _bookColumn->setContentsMargins(0, 0, 0, 0);
    _bookColumn->setSpacing(int(theme.settings.sectionGap));
    column->addWidget(_bookHolder);

    _addButton = new FilledButton(kAddAlias, list);
    _addButton->setLeadingIcon(QStringLiteral("add"));
    _addButton->setFocusPolicy(Qt::StrongFocus);
    connect(_addButton, &QAbstractButton::clicked, this, &AliasesScreen::add);
    column->addWidget(_addButton);
    column->addStretch(1);
    _scroll->setWidget(page);

    _scaffold = new SettingsPageScaffold(QStringLiteral("Aliases"), {_addAction}, _scroll, this);
    connect(_scaffold, &SettingsPageScaffold::closeRequested, this, [this] { leave(); });
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(_scaffold);

    // Whatever the keyboard reaches stays in view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // focusChanged reports every focus move in the application, so the ancestor test limits
        // scrolling to controls inside this list; `now` is null when focus leaves the application.
        // With `this` as context the connection ends with the page.
        if (now != nullptr && _scroll->widget()->isAncestorOf(now)) {
            _scroll->ensureWidgetVisible(now);
        }
    });

    // Called directly because follow() would skip it: _state.book and _shownBook both start empty
    // and so compare equal. This first run sets the tab order. follow() then shows the loader,
    // since a fresh state has loading true and no book.
    rebuildBook();
    follow();
}

QString AliasesScreen::primaryText() const { return _primaryTitle != nullptr ? _primaryTitle->text() : QString(); }

// Read from the live row titles, so it reports what is on screen. Without aliases the card shows a
// tile that is not recorded in _aliasTitles, and the result is an empty list.
QStringList AliasesScreen::aliasTexts() const
{
    QStringList texts;
    for (const VornText *title : _aliasTitles) {
        texts.append(title->text());
    }
    return texts;
}

QStringList AliasesScreen::teamTexts() const
{
    QStringList texts;
    for (const VornText *title : _teamTitles) {
        texts.append(title->text());
    }
    return texts;
}

QString AliasesScreen::aliasesHeading() const
{
    return _aliasesHeading != nullptr ? _aliasesHeading->text() : QString();
}

// isHidden() asks whether the card itself was hidden, not whether it can be seen now, so the
// answer is right even while the page is not on screen. loaderShown() relies on the same
// distinction.
QString AliasesScreen::loadErrorText() const { return _errorCard->isHidden() ? QString() : _errorText->text(); }

bool AliasesScreen::loaderShown() const { return !_loader->isHidden(); }

void AliasesScreen::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
    // A widget gets a show event each time it is shown again, so the flag keeps the automatic load
    // to the first one. The returned task can be dropped because a QCoro task starts at once and
    // runs on without its handle.
    if (!_loadedOnce) {
        _loadedOnce = true;
        reload();
    }
}

void AliasesScreen::keyPressEvent(QKeyEvent *event)
{
    // Buttons take Space; Enter presses the focused one too, as it does in the dialogs.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The event gets here when the focused child did not consume it. click() emits the same
        // signal as a mouse press would; with no enabled button in focus, the key goes on to Page.
        auto *button = qobject_cast<QAbstractButton *>(focusWidget());
        if (button != nullptr && button->isEnabled() && isAncestorOf(button)) {
            button->click();
            event->accept();
            return;
        }
    }
    Page::keyPressEvent(event);
}

QCoro::Task<void> AliasesScreen::reload()
{
    const QPointer<AliasesScreen> self(this);
    // Numbers the loads so that only the latest may write its result. If load 1 is still waiting
    // when load 2 starts, _loadSerial is 2; when load 1 returns, 1 != 2 and its answer is
    // discarded, whichever order the replies come in.
    const int serial = ++_loadSerial;
    AliasesState loading = _state;
    loading.loading = true;
    // The old error goes as soon as a new attempt starts, while the old book stays in the copied
    // state. The card therefore hides during a retry and comes back only if that fails too.
    loading.loadError.reset();
    setState(std::move(loading));

    std::optional<AliasBook> book;
    QString failure;
    try {
        QCoro::Task<AliasBook> fetching = _repository.aliases();
        book = co_await fetching;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!self || serial != self->_loadSerial) {
        co_return; // the page is gone, or a newer load is on its way
    }
    // Copied afresh after the wait instead of reusing the state from before it, so a busy flag
    // changed during the fetch is not overwritten.
    AliasesState loaded = self->_state;
    loaded.loading = false;
    if (book) {
        loaded.book = std::move(book);
    } else {
        loaded.loadError = failure; // the previous list, if any, stays
    }
    self->setState(std::move(loaded));
}

void AliasesScreen::add()
{
    // canAdd() is true only with a book present, which is what lets the next line dereference it.
    // The _addDialog test stops a second dialog, and as a QPointer it clears itself once the
    // closed dialog is deleted.
    if (!_state.canAdd() || _addDialog) {
        return;
    }
    const QString domain = _state.book->primary ? _state.book->primary->domain : QString();
    auto *dialog = new AddAliasDialog(domain, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _addDialog = dialog;
    // The part is read inside the slot, while the dialog still exists, and create() takes it by
    // value, so nothing depends on the dialog afterwards.
    connect(dialog, &QDialog::accepted, this, [this, dialog] { create(dialog->localPart()); });
    dialog->open();
}

void AliasesScreen::remove(const MailAlias &alias)
{
    if (_state.busy || _removeQuestion) {
        return;
    }
    ThemedDialog *question = ThemedDialog::question(
        QStringLiteral("Remove this alias?"),
        QStringLiteral("Mail sent to %1 will no longer arrive. Messages already in this inbox stay here.")
            .arg(alias.address),
        QStringLiteral("Keep"), QStringLiteral("Remove"), this);
    _removeQuestion = question;
    // The alias is captured by copy because the caller's reference may point into a book or a row
    // that is replaced while the question is open.
    connect(question, &QDialog::accepted, this, [this, alias] { removeConfirmed(alias); });
    question->open();
}

QCoro::Task<void> AliasesScreen::create(QString localPart)
{
    const QPointer<AliasesScreen> self(this);
    // Taken before the first wait, because _pages is a member and cannot be reached once the page
    // is gone. A failure can then still be reported when self is null.
    const QPointer<PageStack> pages(&_pages);
    // Busy stays true through the request and the reload that follows, because reload() copies the
    // flag along with the rest of the state. Both add buttons and the remove buttons are disabled
    // for that whole stretch, and each path that ends with the page alive clears it.
    setBusy(true);
    std::optional<MailAlias> created;
    QString failure;
    try {
        QCoro::Task<MailAlias> creating = _repository.createAlias(std::move(localPart));
        created = co_await creating;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!created) {
        // Refused or not sent: the list is as it was, so it is not loaded again.
        notify(pages, failure);
        if (self) {
            self->setBusy(false);
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    QCoro::Task<void> reloading = reload();
    co_await reloading;
    if (!self) {
        co_return;
    }
    // The notice waits until the reload has ended, so on a successful load the new address is
    // already listed when it appears.
    notify(pages, QStringLiteral("%1 now delivers here.").arg(created->address));
    self->setBusy(false);
}

QCoro::Task<void> AliasesScreen::removeConfirmed(MailAlias alias)
{
    const QPointer<AliasesScreen> self(this);
    const QPointer<PageStack> pages(&_pages);
    setBusy(true);
    // deleteAlias() returns no value, so success is an unset optional. An exception with an empty
    // text still counts as a failure this way.
    std::optional<QString> failure;
    try {
        QCoro::Task<void> removing = _repository.deleteAlias(alias.id);
        co_await removing;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (failure) {
        notify(pages, *failure);
        if (self) {
            self->setBusy(false);
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    QCoro::Task<void> reloading = reload();
    co_await reloading;
    if (self) {
        self->setBusy(false);
    }
}

void AliasesScreen::setBusy(bool busy)
{
    AliasesState next = _state;
    next.busy = busy;
    setState(std::move(next));
}

void AliasesScreen::setState(AliasesState state)
{
    _state = std::move(state);
    follow();
}

// Derives the widgets' state from _state and can be called any number of times. Changes of busy,
// loading or error alone leave the rows in place, so focus inside them is not disturbed by a
// rebuild.
void AliasesScreen::follow()
{
    if (_state.book != _shownBook) {
        rebuildBook();
    }
    const bool canAdd = _state.canAdd();
    _addAction->setEnabled(canAdd);
    // With a limit of 25 and nothing remaining the button reads "Maximum of 25 aliases" and is
    // disabled; with room left it reads "Add alias". Without a book it is hidden, as there is no
    // limit to state.
    const bool full = _state.book && _state.book->remaining <= 0;
    const QString label = full ? QStringLiteral("Maximum of %1 aliases").arg(_state.book->limit) : kAddAlias;
    _addButton->setText(label);
    _addButton->setAccessibleName(label);
    _addButton->setEnabled(canAdd);
    _addButton->setVisible(_state.book.has_value());
    for (VornIconButton *button : std::as_const(_removeButtons)) {
        button->setEnabled(!_state.busy);
    }
    _errorCard->setVisible(_state.loadError.has_value());
    _errorText->setText(_state.loadError.value_or(QString()));
    _errorCard->setAccessibleDescription(_state.loadError.value_or(QString()));
    _loader->setVisible(_state.loading && !_state.book);

    // The rebuild happens inside reload(), while a removal is still busy and the buttons are
    // disabled. Focus is therefore held back until the closing setBusy(false), then goes to the
    // first usable control: the first remove button, the bottom add, or Back. value(0) gives null
    // when no row is left.
    if (_refocus && !_state.busy && !_state.loading) {
        _refocus = false;
        for (QWidget *next : {static_cast<QWidget *>(_removeButtons.value(0)), static_cast<QWidget *>(_addButton),
                              static_cast<QWidget *>(_scaffold->backButton())}) {
            if (next != nullptr && next->isEnabled() && next->isVisible()) {
                next->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
}

void AliasesScreen::rebuildBook()
{
    // A keyboard user on a row that goes away lands on the next control once the change is over.
    QWidget *focused = focusWidget();
    // Read before the old rows are taken out. The `||` keeps an earlier request that follow() has
    // not yet served, should the book change twice before the page settles.
    _refocus = _refocus || (focused != nullptr && _bookHolder->isAncestorOf(focused));

    // takeAt() hands over the layout item but not its widget, so each is disposed of separately.
    // Deletion of the widget is deferred because a signal from one of its children may still be
    // running; hiding it keeps old and new rows from showing together.
    while (QLayoutItem *item = _bookColumn->takeAt(0)) {
        if (item->widget() != nullptr) {
            item->widget()->deleteLater();
            item->widget()->hide();
        }
        delete item;
    }
    // These pointers refer to children of the widgets just scheduled for deletion, so they are
    // cleared before anything, including the early return below, can read them.
    _primaryTitle = nullptr;
    _aliasesHeading = nullptr;
    _aliasTitles.clear();
    _teamTitles.clear();
    _removeButtons.clear();
    _shownBook = _state.book;
    if (!_state.book) {
        chainTabOrder();
        return;
    }

    const AliasBook &book = *_state.book;
    _primaryTitle = rowTitle(book.primary ? book.primary->address : QStringLiteral("—"), nullptr);
    auto *primary = new SettingsCard({new SettingsListTile(
        settingsPastelIcon(QStringLiteral("account_circle"), QStringLiteral("primary")), _primaryTitle,
        QStringLiteral("The address you sign in with."))});
    _bookColumn->addWidget(section(QStringLiteral("Primary"), primary));

    _bookColumn->addWidget(section(QStringLiteral("Aliases  ·  %1 of %2").arg(book.aliases.size()).arg(book.limit),
                                   aliasesCard(), &_aliasesHeading));
    if (!book.teamAliases.isEmpty()) {
        _bookColumn->addWidget(section(QStringLiteral("Team"), teamCard()));
    }
    chainTabOrder();
}

QWidget *AliasesScreen::section(const QString &title, QWidget *card, VornText **heading)
{
    const auto &theme = VornTheme::light();
    auto *holder = new QWidget(_bookHolder);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *text = new VornText(title, theme.text.titleSmall.withColor(theme.muted), holder);
    column->addWidget(text);
    column->addWidget(card);
    // Only the aliases section asks for its heading back, for aliasesHeading(); the others leave
    // the pointer null.
    if (heading != nullptr) {
        *heading = text;
    }
    return holder;
}

QWidget *AliasesScreen::aliasesCard()
{
    const AliasBook &book = *_state.book;
    auto *card = new SettingsCard;
    if (book.aliases.isEmpty()) {
        card->addRow(new SettingsListTile(settingsPastelIcon(QStringLiteral("alternate_email"), QStringLiteral("aliases")),
                                          QStringLiteral("No aliases yet"),
                                          QStringLiteral("Add one to receive mail at another address without a "
                                                         "second inbox.")));
        return card;
    }
    for (qsizetype i = 0; i < book.aliases.size(); ++i) {
        const MailAlias &alias = book.aliases[i];
        if (i > 0) {
            card->addDivider();
        }
        auto *title = rowTitle(alias.address, nullptr);
        auto *removeButton = new VornIconButton(QStringLiteral("close"), QStringLiteral("Remove"), 22);
        removeButton->setAccessibleName(QStringLiteral("Remove %1").arg(alias.address));
        // Rows are usually built during the reload after a change, while busy is still true, so a
        // new button has to start out disabled as well.
        removeButton->setEnabled(!_state.busy);
        connect(removeButton, &QAbstractButton::clicked, this, [this, alias] { remove(alias); });
        card->addRow(new SettingsListTile(settingsPastelIcon(QStringLiteral("alternate_email"), alias.localPart), title,
                                          {}, removeButton));
        _aliasTitles.append(title);
        _removeButtons.append(removeButton);
    }
    return card;
}

QWidget *AliasesScreen::teamCard()
{
    const auto &theme = VornTheme::light();
    auto *card = new SettingsCard;
    const QList<MailAlias> &team = _state.book->teamAliases;
    for (qsizetype i = 0; i < team.size(); ++i) {
        if (i > 0) {
            card->addDivider();
        }
        // Highlighted in the team badge's amber, bold, and followed by the badge.
        auto *line = new QWidget;
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *title = new VornText(team[i].address,
                                   theme.settings.rowTitle.withColor(theme.teamBadge.label.color).withWeight(800), line);
        title->setMaxLines(1);
        row->addWidget(title, 0, Qt::AlignVCenter);
        row->addWidget(new vorn::ui::TeamBadge(line), 0, Qt::AlignVCenter);
        row->addStretch(1);
        line->setAccessibleName(team[i].address + QStringLiteral(", team address"));
        card->addRow(new SettingsListTile(
            settingsPastelIcon(QStringLiteral("groups"), QStringLiteral("team"), theme.settings.teamIcon), line,
            QStringLiteral("Mail to this address lands in every member inbox. You can send as it. An administrator "
                           "manages members.")));
        // Team rows add a title but no remove button, so they take no part in the tab chain or in
        // the choice of the next focus.
        _teamTitles.append(title);
    }
    return card;
}

void AliasesScreen::chainTabOrder()
{
    // Back, the top-bar add, each row's remove, the bottom add: the order they appear in.
    QList<QWidget *> chain{_scaffold->backButton(), _addAction};
    // Qt's default order follows creation, which would put rebuilt remove buttons after the bottom
    // add. With two aliases the chain has five controls and four setTabOrder() calls link them. It
    // runs after the rows are in the layout, since Qt links only widgets of the same window.
    for (VornIconButton *button : std::as_const(_removeButtons)) {
        chain.append(button);
    }
    chain.append(_addButton);
    for (qsizetype i = 1; i < chain.size(); ++i) {
        setTabOrder(chain[i - 1], chain[i]);
    }
}

} // namespace quorvel
