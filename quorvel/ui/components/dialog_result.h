#pragma once
// Waiting for a window-modal dialog without a nested event loop.

#include <QDialog>

#include <qcoro/qcorotask.h>

namespace quorvel {

/// Opens `dialog` (window-modal) and completes with its result code once it closes. The dialog is deleted later;
/// the result arrives whatever became of the widgets around it.
QCoro::Task<int> awaitDialog(QDialog *dialog);

} // namespace quorvel
