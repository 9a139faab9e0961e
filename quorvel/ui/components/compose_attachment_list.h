#pragma once
// The composer's attachments: the "Attachments" heading with the total size, the note shown once a file travels as a
// secure download link, and one card per staged file. Hidden while nothing is staged.

#include <QList>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace vorn::ui {
class VornText;
} // namespace vorn::ui

namespace quorvel {

class AttachmentCard;
class ComposeAttachments;

class ComposeAttachmentList : public QWidget {
    Q_OBJECT
public:
    explicit ComposeAttachmentList(ComposeAttachments &attachments, QWidget *parent = nullptr);

    /// Re-reads the staged files. `removable` is false while the composer saves a draft.
    void follow(bool removable);

    QList<AttachmentCard *> cards() const { return _cards; }
    /// The total size shown beside the heading.
    QString heading() const;

private:
    ComposeAttachments &_attachments;
    vorn::ui::VornText *_heading;
    vorn::ui::VornText *_largeNote;
    QVBoxLayout *_cardColumn;
    QList<AttachmentCard *> _cards;
};

} // namespace quorvel
