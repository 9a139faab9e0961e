#pragma once
// The keyboard shortcuts, in one table: what each does and its keys, as desktop mail users expect them (Ctrl+N
// write, Ctrl+R reply, A archive, J/K next and previous...). Screens bind the commands they serve; the help sheet
// (F1 or "?") lists the whole table.

#include "quorvel/ui/components/themed_dialog.h"

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>
#include <map>

namespace quorvel {

enum class MailCommand {
    write,
    reply,
    replyAll,
    forward,
    remove,
    archive,
    next,
    previous,
    open,
    star,
    search,
    refresh,
    settings,
    send,
    back,
    help,
};

struct MailShortcut {
    MailCommand command;
    QList<QKeySequence> keys; // the first is the one the sheet names first
    QString description;
};

/// Every shortcut of the program, in the order the help sheet lists them.
const QList<MailShortcut> &mailShortcuts();
/// The keys of `command`.
QList<QKeySequence> shortcutKeys(MailCommand command);
/// How the sheet writes a shortcut's keys: "J or Down".
QString shortcutKeysText(const MailShortcut &shortcut);

using ShortcutHandlers = std::map<MailCommand, std::function<void()>>;

/// Binds the keys of each command in `handlers` on `host`: they work while the keyboard focus is in `host` or
/// one of its children. Text fields keep the keys they type with ("a", "/", Delete), so typing never triggers one.
void bindShortcuts(QWidget *host, const ShortcutHandlers &handlers);

/// The sheet listing the shortcuts; Escape or "Close" closes it.
class ShortcutSheet : public ThemedDialog {
    Q_OBJECT
public:
    explicit ShortcutSheet(QWidget *parent = nullptr);

    /// Opens a sheet over `over`'s window; it deletes itself when closed.
    static ShortcutSheet *showOver(QWidget *over);
};

} // namespace quorvel
