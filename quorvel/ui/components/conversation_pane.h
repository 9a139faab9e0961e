#pragma once
// The earlier messages of a conversation, above the message being read: one line each (sender, date, the start of
// its text), oldest first. A click, or Enter or Space on the focused line, expands one to its whole text, opened the
// way the message itself was opened (from the device when it holds the body, else from the service).

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/services/mail_repository.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;

namespace vorn::ui {
class VornText;
}

namespace quorvel {

/// Opens one message of the conversation; fails as MailboxController::open does.
using ConversationOpener = std::function<QCoro::Task<OpenedMessage>(MailEntry)>;

/// The one-line head of a conversation message; checked while the message is expanded.
class ConversationLine : public QAbstractButton {
    Q_OBJECT
public:
    ConversationLine(const MailEntry &entry, QWidget *parent = nullptr);

    QString sender() const;
    QString date() const;
    /// The first line of the message's text as the collapsed line shows it; hidden while expanded.
    QString firstLine() const;
    bool isFirstLineShown() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    vorn::ui::VornText *_sender;
    vorn::ui::VornText *_firstLine;
    vorn::ui::VornText *_date;
};

/// One earlier message: its line and, once expanded, its text.
class ConversationMessage : public QWidget {
    Q_OBJECT
public:
    ConversationMessage(MailEntry entry, ConversationOpener opener, QWidget *parent = nullptr);

    const MailEntry &entry() const { return _entry; }
    ConversationLine *line() const { return _line; }
    bool isExpanded() const { return _line->isChecked(); }
    void setExpanded(bool expanded);
    /// The text shown under the line: the message's text, the failure to open it, or "" while it opens or while
    /// collapsed.
    QString shownText() const;

signals:
    /// The message expanded, collapsed or its text arrived: the pane's height changed.
    void resized();

private:
    QCoro::Task<void> _open();
    void _showText(const QString &text, bool failed);

    MailEntry _entry;
    ConversationOpener _opener;
    ConversationLine *_line;
    QWidget *_details;
    QVBoxLayout *_detailsColumn;
    QPointer<QLabel> _text;
    QPointer<QWidget> _loader;
    bool _opening = false;
};

class ConversationPane : public QWidget {
    Q_OBJECT
public:
    /// `earlier` oldest first; every message starts collapsed.
    ConversationPane(const QList<MailEntry> &earlier, ConversationOpener opener, QWidget *parent = nullptr);

    QList<ConversationMessage *> messages() const { return _messages; }

signals:
    void resized();

private:
    QList<ConversationMessage *> _messages;
};

} // namespace quorvel
