#include "quorvel/ui/main/first_frame.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace quorvel {

namespace {
// The window paints its first frame while it handles its first expose; the queued call runs after that.
class FirstExpose : public QObject {
public:
    FirstExpose(QWindow *window, std::function<void()> callback) : QObject(window), _callback(std::move(callback)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWindow *>(parent());
        if (watched == window && event->type() == QEvent::Expose && window->isExposed()) {
            window->removeEventFilter(this);
            QMetaObject::invokeMethod(window, std::move(_callback), Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> _callback;
};
} // namespace

void afterFirstFrame(QWidget *window, std::function<void()> callback)
{
    window->winId(); // makes sure the native window exists
    QWindow *handle = window->windowHandle();
    handle->installEventFilter(new FirstExpose(handle, std::move(callback)));
}

} // namespace quorvel
