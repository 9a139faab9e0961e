#pragma once
// One staged attachment of the composer: a paper clip, the name, the size, the running percentage and speed, a
// Remove button, and under the row the progress of a read or upload (full and faded once uploaded).

#include "quorvel/client/services/compose_attachments.h"

#include <QWidget>

class QProgressBar;
class QGraphicsOpacityEffect;

namespace vorn::ui {
class VornIconButton;
class VornText;
} // namespace vorn::ui

namespace quorvel {

/// "{progress}%" and, when a speed is known, " · " and the speed, while reading or uploading; else "".
QString attachmentProgressLabel(const ComposeAttachment &attachment);

class AttachmentCard : public QWidget {
    Q_OBJECT
public:
    explicit AttachmentCard(const ComposeAttachment &attachment, QWidget *parent = nullptr);

    QString attachmentId() const { return _id; }
    void setAttachment(const ComposeAttachment &attachment);
    /// Remove is disabled while the composer saves a draft.
    void setRemovable(bool removable);

    QString shownName() const;
    QString shownSize() const;
    QString shownProgress() const;
    /// Null unless reading, uploading or uploaded.
    QProgressBar *progressBar() const;
    vorn::ui::VornIconButton *removeButton() const { return _remove; }

signals:
    void removeRequested(const QString &id);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _id;
    vorn::ui::VornText *_name;
    vorn::ui::VornText *_size;
    vorn::ui::VornText *_progressText;
    vorn::ui::VornIconButton *_remove;
    QProgressBar *_bar;
    QGraphicsOpacityEffect *_barFade;
};

} // namespace quorvel
