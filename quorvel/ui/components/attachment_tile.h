#pragma once
// One attachment of an opened message: preview, name, size and type, and what a click does (view or open). A file
// the message lists but this device does not hold shows as such, disabled.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/mail_format/mime_parser.h"

#include <QAbstractButton>

namespace vorn::ui {
class VornIcon;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class AttachmentTile : public QAbstractButton {
    Q_OBJECT
public:
    /// A file this device holds: a click views or opens it.
    explicit AttachmentTile(const MailAttachment &attachment, QWidget *parent = nullptr);
    /// A file the message lists but this device does not hold: says so and does nothing when clicked.
    explicit AttachmentTile(const AttachmentInfo &missing, QWidget *parent = nullptr);

    bool isBusy() const { return _busy; }
    /// While saving and opening: the details line says so and the open icon turns to an hourglass. Paints at once,
    /// so the change shows before the work starts.
    void setBusy(bool busy);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AttachmentTile(const QString &filename, const QString &contentType, qint64 size, const QByteArray *data,
                   QWidget *parent);

    bool _busy = false;
    QString _detailsText;
    vorn::ui::VornText *_details;
    vorn::ui::VornIcon *_trailing;
    vorn::ui::VornIcon *_busyIcon;
};

} // namespace quorvel
