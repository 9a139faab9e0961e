#pragma once
// The text of an opened message as the reader shows it: always plain text, never the message's HTML, with its web
// addresses as links and, beside a link whose text names another host or none, where it really goes.

#include <QLabel>
#include <QString>
#include <QStringList>

namespace quorvel {

/// The text of a message made ready to show.
struct MessageBodyPresentation {
    /// The message's text, or "(This message has no text.)" when it has none but white space.
    QString shownText;
    /// The text as rich text: everything the message wrote escaped, each link an <a> whose href is its index in
    /// linkTargets (never the address itself), followed by its host note.
    QString html;
    /// The addresses the links open, in the order they appear.
    QStringList linkTargets;
    /// Beside each link, in the order of linkTargets: "This link opens {host}" for text naming another host, the
    /// host for text naming none (or an international host in both forms), or "".
    QStringList linkHostNotes;
};

/// Presents `text`; the tracking phrase links to `primaryLink` (see mailBodySpans) unless the text is empty.
MessageBodyPresentation presentMessageBody(const QString &text, const QString &primaryLink);

/// The presented text in the body's type, selectable with mouse and keyboard; a click on a link, or Enter on it,
/// opens its address when it is one a received message may open (see openMailLink).
class MessageBody : public QLabel {
    Q_OBJECT
public:
    explicit MessageBody(MessageBodyPresentation presentation, QWidget *parent = nullptr);

    const MessageBodyPresentation &presentation() const { return _presentation; }

private:
    void openLink(const QString &href);

    MessageBodyPresentation _presentation;
};

} // namespace quorvel
