#pragma once
// How far a large save on a worker got, under what is being saved: a thin bar, "12.5 MB of 40.0 MB" and a Cancel
// button that asks the save to stop (it stops after the piece it is writing and removes what it wrote). Object
// names: "saveProgress" (the row), "saveProgressText" and "saveCancel".

#include "quorvel/client/services/attachment_files.h"

#include <QColor>
#include <QWidget>

#include <memory>

class QTimer;

namespace vorn::ui {
class VornText;
}

namespace quorvel {

class TextButton;
class UpdateProgressBar;

class SaveProgressRow : public QWidget {
    Q_OBJECT
public:
    /// Hidden until it follows a save; its line is drawn in `textColor` (ink on a page, white over the gallery).
    explicit SaveProgressRow(const QColor &textColor, QWidget *parent = nullptr);

    /// Whether a save of `bytes` shows its progress: a smaller file is written before a bar could be read.
    static bool showsFor(qint64 bytes) { return bytes > kShownFromBytes; }

    /// Shows the row and follows `progress` of a save of `total` bytes until `stop()`.
    void follow(std::shared_ptr<SaveProgress> progress, qint64 total);
    /// Hides the row; the save it followed ended.
    void stop();

    static constexpr qint64 kShownFromBytes = 4 * 1024 * 1024;
    /// The line and the bar are read again this often while the save runs.
    static constexpr int kRefreshMs = 100;

private:
    void refresh();

    std::shared_ptr<SaveProgress> _progress;
    qint64 _total = 0;
    QTimer *_timer;
    UpdateProgressBar *_bar;
    vorn::ui::VornText *_text;
    TextButton *_cancel;
};

} // namespace quorvel
