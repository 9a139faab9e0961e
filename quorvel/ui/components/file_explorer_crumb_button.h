#pragma once
// One step of the file explorer's breadcrumb bar that opens its folder.

#include "quorvel/ui/components/file_explorer_flat_button.h"

namespace quorvel {

/// A breadcrumb: its label in the muted label style, centred, 8 in from each edge; its accessible name is the label.
class FileExplorerCrumbButton : public FileExplorerFlatButton {
    Q_OBJECT
public:
    FileExplorerCrumbButton(const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quorvel
