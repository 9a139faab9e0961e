#pragma once
// Reads a message screen the way a user sees it, through the object names of its parts. Only the message in view
// counts: a message being replaced keeps its widgets, hidden, until the event loop deletes them.

#include "quorvel/ui/components/attachment_tile.h"
#include "quorvel/ui/components/message_body.h"
#include "quorvel/ui/components/sticky_mail_header.h"
#include "vorn_ui/src/text.h"

#include <QWidget>

namespace quorvel::test {

/// The reader of the opened message in view; null while the message loads or after it failed to open.
inline StickyPlainMailReader *shownReader(const QWidget &screen)
{
    for (auto *reader : screen.findChildren<StickyPlainMailReader *>(QStringLiteral("messageReader"))) {
        if (reader->isVisible()) {
            return reader;
        }
    }
    return nullptr;
}

/// The text of the part named `name` of the opened message in view; "" when it has no such part.
inline QString shownText(const QWidget &screen, const QString &name)
{
    const StickyPlainMailReader *reader = shownReader(screen);
    const auto *text = reader ? reader->findChild<vorn::ui::VornText *>(name) : nullptr;
    return text ? text->text() : QString();
}

/// The part named `name` of the opened message in view, or null.
template <typename Part = QWidget>
Part *shownPart(const QWidget &screen, const QString &name)
{
    const StickyPlainMailReader *reader = shownReader(screen);
    return reader ? reader->findChild<Part *>(name) : nullptr;
}

/// The text of the opened message in view, or null.
inline MessageBody *shownBody(const QWidget &screen)
{
    return shownPart<MessageBody>(screen, QStringLiteral("messageBody"));
}

/// The attachment tiles in view: the files held, then the files listed but not held.
inline QList<AttachmentTile *> shownTiles(const QWidget &screen)
{
    const StickyPlainMailReader *reader = shownReader(screen);
    if (reader == nullptr) {
        return {};
    }
    return reader->findChildren<AttachmentTile *>(QStringLiteral("attachmentTile"));
}

/// Why the message could not be opened, as the screen says it; "" unless it failed.
inline QString shownError(const QWidget &screen)
{
    for (auto *text : screen.findChildren<vorn::ui::VornText *>(QStringLiteral("messageError"))) {
        if (text->isVisible()) {
            return text->text();
        }
    }
    return QString();
}

/// Whether the screen has finished opening its message, either way.
inline bool openedOrFailed(const QWidget &screen)
{
    return shownReader(screen) != nullptr || !shownError(screen).isEmpty();
}

} // namespace quorvel::test
