#include "quorvel/ui/components/dialog_result.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace quorvel {

QCoro::Task<int> awaitDialog(QDialog *dialog)
{
    // A future, not the dialog's own signal: awaiting a signal resumes through the dialog, which goes when it closes.
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    QFuture<int> closed = promise->future();
    QObject::connect(dialog, &QDialog::finished, qApp, [promise, dialog](int result) {
        promise->addResult(result);
        promise->finish();
        dialog->deleteLater();
    });
    dialog->open();
    co_return co_await closed;
}

} // namespace quorvel
