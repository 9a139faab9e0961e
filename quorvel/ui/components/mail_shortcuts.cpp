/*
 * Holds one table of mail commands with their keys and descriptions, which feeds both the key
 * bindings and the help sheet. bindShortcuts looks up the keys of each command it has a handler
 * for and creates one QShortcut per key, while ShortcutSheet lists every table entry. A new entry
 * therefore shows in the sheet at once but acts only where a host supplies a handler.
 */
#include "quorvel/ui/components/mail_shortcuts.h"

#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QGridLayout>
#include <QShortcut>

namespace quorvel {

namespace {

// Lets the table write a bare key and a key with modifiers alike, since Qt::Key converts to
// QKeyCombination.
QKeySequence keys(QKeyCombination combination)
{
    return QKeySequence(combination);
}

} // namespace

const QList<MailShortcut> &mailShortcuts()
{
    // Archive is a single letter, as in the web mail most users know; every single-letter key acts only outside text
    // fields.
    static const QList<MailShortcut> table{
        {MailCommand::write, {keys(Qt::CTRL | Qt::Key_N)}, QStringLiteral("Write a message")},
        {MailCommand::reply, {keys(Qt::CTRL | Qt::Key_R)}, QStringLiteral("Reply")},
        {MailCommand::replyAll, {keys(Qt::CTRL | Qt::SHIFT | Qt::Key_R)}, QStringLiteral("Reply to all")},
        {MailCommand::forward, {keys(Qt::CTRL | Qt::Key_L)}, QStringLiteral("Forward")},
        {MailCommand::remove, {keys(Qt::Key_Delete)}, QStringLiteral("Delete")},
        {MailCommand::archive, {keys(Qt::Key_A)}, QStringLiteral("Archive")},
        {MailCommand::next, {keys(Qt::Key_J), keys(Qt::Key_Down)}, QStringLiteral("Next thread")},
        {MailCommand::previous, {keys(Qt::Key_K), keys(Qt::Key_Up)}, QStringLiteral("Previous thread")},
        {MailCommand::open, {keys(Qt::Key_Return)}, QStringLiteral("Open the thread")},
        {MailCommand::star, {keys(Qt::Key_S)}, QStringLiteral("Star or unstar")},
        {MailCommand::search, {keys(Qt::CTRL | Qt::Key_F), keys(Qt::Key_Slash)}, QStringLiteral("Search")},
        {MailCommand::refresh, {keys(Qt::Key_F5)}, QStringLiteral("Refresh")},
        {MailCommand::settings, {keys(Qt::CTRL | Qt::Key_Comma)}, QStringLiteral("Settings")},
        {MailCommand::send,
         {keys(Qt::CTRL | Qt::Key_Return), keys(Qt::CTRL | Qt::Key_Enter)},
         QStringLiteral("Send the message")},
        {MailCommand::back, {keys(Qt::Key_Escape)}, QStringLiteral("Back")},
        {MailCommand::help, {keys(Qt::Key_F1), keys(Qt::Key_Question)}, QStringLiteral("Keyboard shortcuts")},
    };
    // The static table lives until the program ends, so callers may hold on to the reference.
    return table;
}

// Takes the first entry for the command. One missing from the table yields an empty list, and
// bindShortcuts then binds nothing for it.
QList<QKeySequence> shortcutKeys(MailCommand command)
{
    for (const MailShortcut &shortcut : mailShortcuts()) {
        if (shortcut.command == command) {
            return shortcut.keys;
        }
    }
    return {};
}

// Joins the keys in table order, so the entry for the next thread reads like "J or Down". key[0]
// needs a non-empty sequence, and looks only at its first key press.
QString shortcutKeysText(const MailShortcut &shortcut)
{
    QStringList names;
    for (const QKeySequence &key : shortcut.keys) {
        // The keypad's Enter is the same key to the user as Return: named once.
        if (key[0].key() == Qt::Key_Enter) {
            continue;
        }
        names.append(key.toString(QKeySequence::NativeText));
    }
    return names.join(QStringLiteral(" or "));
}

// Call it once per host and command: a second call would add a second shortcut for the same key,
// and Qt reports such a clash as ambiguous instead of emitting activated.
void bindShortcuts(QWidget *host, const ShortcutHandlers &handlers)
{
    for (const auto &[command, handler] : handlers) {
        for (const QKeySequence &key : shortcutKeys(command)) {
            auto *shortcut = new QShortcut(key, host);
            // The key acts only while the host or a widget inside it has the focus, so separate
            // hosts can use the same key for their own handlers.
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            // With the host as context object, the connection ends when the host is destroyed.
            QObject::connect(shortcut, &QShortcut::activated, host, handler);
        }
    }
}

ShortcutSheet::ShortcutSheet(QWidget *parent)
    : ThemedDialog(QStringLiteral("Keyboard shortcuts"), QString(), QStringLiteral("Close"), parent)
{
    const auto &theme = vorn::ui::VornTheme::light();
    // The sheet only informs, so a single button is enough.
    cancelButton()->hide();
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(6);
    int row = 0;
    for (const MailShortcut &shortcut : mailShortcuts()) {
        grid->addWidget(new vorn::ui::VornText(shortcutKeysText(shortcut), theme.text.labelLarge, this), row, 0);
        grid->addWidget(new vorn::ui::VornText(shortcut.description, theme.dialog.content, this), row, 1);
        ++row;
    }
    content()->addLayout(grid);
    setAccessibleDescription(QStringLiteral("The keyboard shortcuts"));
    // The rows are plain text, so the focus starts on the one button left.
    confirmButton()->setFocus();
}

// Parents the sheet to the whole window of `over`. It deletes itself on closing, so the returned
// pointer must not be used after that.
ShortcutSheet *ShortcutSheet::showOver(QWidget *over)
{
    auto *sheet = new ShortcutSheet(over->window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

} // namespace quorvel
