#pragma once
// The pictures and videos of one message, full window, one per page: pictures fit the page and can be panned and
// zoomed, videos play from a private temporary file that is removed when the page goes. The controls (close, the
// file name, save, the position) toggle with a click on the page. Save writes on a worker; a large file shows its
// progress and a Cancel button under the controls while it is written, and a save still running when the gallery
// closes is stopped and leaves nothing behind. Callers reach the pages through `page()`, so the page types come
// with the gallery.

#include "quorvel/client/services/attachment_files.h"
#include "quorvel/ui/components/mail_gallery_item.h"
#include "quorvel/ui/components/mail_image_page.h"
#include "quorvel/ui/components/mail_video_page.h"
#include "quorvel/ui/components/page_stack.h"

#include <QList>

#include <memory>

class QStackedWidget;

namespace vorn::ui {
class VornIconButton;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class SaveProgressRow;

/// The gallery's pager: a page per item, the current one under the controls; the side arrows and the arrow keys
/// move between them, Space plays and pauses a video.
class MailMediaGalleryScreen : public Page {
    Q_OBJECT
public:
    /// `items` must not be empty; `index` is clamped into the list. Notices (a save's outcome) go on `pages`.
    MailMediaGalleryScreen(PageStack &pages, QList<MailGalleryItem> items, int index, QWidget *parent = nullptr);
    ~MailMediaGalleryScreen() override;

    int currentIndex() const { return _index; }
    void setCurrentIndex(int index);
    int count() const { return int(_items.size()); }
    QWidget *page(int index) const;
    bool controlsVisible() const { return _controlsVisible; }
    void setControlsVisible(bool visible);
    /// "{position} / {count}" while shown (more than one item, controls on), else empty.
    QString positionCaption() const;
    QString shownTitle() const;
    vorn::ui::VornIconButton *closeButton() const { return _close; }
    vorn::ui::VornIconButton *saveButton() const { return _save; }
    /// A save is being written.
    bool isSaving() const { return _saving != nullptr; }

    /// Leaves the gallery: the page stack removes it and deletes it with its pages and their temporary files.
    void closeGallery();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void saveCurrent();
    void saved(const QString &name, const NewFileWrite &write);
    void placeControls();
    void refreshControls();

    PageStack &_stack;
    QList<MailGalleryItem> _items;
    int _index = 0;
    bool _controlsVisible = true;
    QStackedWidget *_pages;
    QWidget *_topBar;
    vorn::ui::VornIconButton *_close;
    vorn::ui::VornText *_title;
    vorn::ui::VornIconButton *_save;
    vorn::ui::VornIconButton *_previous;
    vorn::ui::VornIconButton *_next;
    vorn::ui::VornText *_caption;
    SaveProgressRow *_saveProgress;
    std::shared_ptr<SaveProgress> _saving; // the save being written, or null
};

/// Shows the gallery at `index` (clamped) over everything. Returns null, showing nothing, when `items` is
/// empty. The gallery is a page of `pages`: Escape, its close button and sign-out end it.
MailMediaGalleryScreen *openMailMediaGallery(PageStack &pages, int index, const QList<MailGalleryItem> &items);

} // namespace quorvel
