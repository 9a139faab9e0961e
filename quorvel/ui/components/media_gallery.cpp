#include "quorvel/ui/components/media_gallery.h"

#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/client/services/attachment_files.h"
#include "quorvel/ui/components/save_progress_row.h"
#include "quorvel_base/process_tuning.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStackedWidget>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <optional>

namespace quorvel {

using vorn::ui::VornIconButton;
using vorn::ui::VornText;
using vorn::ui::VornTheme;
using vorn::ui::withOpacity;

namespace {

/// The controls' strip: a dark fade so white controls read over a bright picture.
class TopScrim : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient fade(0, 0, 0, height());
        fade.setColorAt(0, withOpacity(Qt::black, 0.55));
        fade.setColorAt(1, withOpacity(Qt::black, 0));
        painter.fillRect(rect(), fade);
    }
};

VornIconButton *whiteButton(const QString &icon, const QString &label, QWidget *parent)
{
    auto *button = new VornIconButton(icon, label, 24, parent);
    button->setIconColor(Qt::white);
    return button;
}

} // namespace

MailMediaGalleryScreen::MailMediaGalleryScreen(PageStack &pages, QList<MailGalleryItem> items, int index,
                                               QWidget *parent)
    : Page(parent), _stack(pages), _items(std::move(items))
{
    const auto &theme = VornTheme::light();
    setFocusPolicy(Qt::StrongFocus);
    _index = std::clamp(index, 0, std::max(0, int(_items.size()) - 1));

    _pages = new QStackedWidget(this);
    for (int i = 0; i < _items.size(); ++i) {
        const MailGalleryItem &item = _items.at(i);
        // A file that is both (a picture by type, a video by name) plays as a video.
        if (item.isVideo()) {
            auto *page = new MailVideoPage(item, i == _index, _pages);
            connect(page, &MailVideoPage::tapped, this, [this] { setControlsVisible(!_controlsVisible); });
            _pages->addWidget(page);
        } else {
            auto *page = new MailImagePage(item, _pages);
            connect(page, &MailImagePage::tapped, this, [this] { setControlsVisible(!_controlsVisible); });
            _pages->addWidget(page);
        }
    }
    _pages->setCurrentIndex(_index);

    _topBar = new TopScrim(this);
    auto *bar = new QHBoxLayout(_topBar);
    bar->setContentsMargins(8, 8, 8, 8);
    _close = whiteButton(QStringLiteral("close"), QStringLiteral("Close"), _topBar);
    _title = new VornText(QString(), theme.text.titleMedium.withColor(Qt::white).withWeight(700), _topBar);
    _title->setHorizontalAlignment(Qt::AlignHCenter);
    _title->setMaxLines(1);
    _save = whiteButton(QStringLiteral("download"), QStringLiteral("Save"), _topBar);
    bar->addWidget(_close);
    bar->addWidget(_title, 1, Qt::AlignVCenter);
    bar->addWidget(_save);
    connect(_close, &QAbstractButton::clicked, this, &MailMediaGalleryScreen::closeGallery);
    connect(_save, &QAbstractButton::clicked, this, &MailMediaGalleryScreen::saveCurrent);

    // The desktop's stand-ins for swiping: arrows at the sides and the arrow keys.
    _previous = whiteButton(QStringLiteral("chevron_left"), QStringLiteral("Previous"), this);
    _next = whiteButton(QStringLiteral("chevron_right"), QStringLiteral("Next"), this);
    connect(_previous, &QAbstractButton::clicked, this, [this] { setCurrentIndex(_index - 1); });
    connect(_next, &QAbstractButton::clicked, this, [this] { setCurrentIndex(_index + 1); });

    _caption = new VornText(QString(), theme.text.bodyMedium.withColor(withOpacity(Qt::white, 0.8)), this);
    _caption->setHorizontalAlignment(Qt::AlignHCenter);

    _saveProgress = new SaveProgressRow(Qt::white, this);

    refreshControls();
}

QWidget *MailMediaGalleryScreen::page(int index) const
{
    return _pages->widget(index);
}

void MailMediaGalleryScreen::setCurrentIndex(int index)
{
    const int clamped = std::clamp(index, 0, count() - 1);
    if (clamped == _index) {
        return;
    }
    if (auto *leaving = qobject_cast<MailVideoPage *>(page(_index))) {
        leaving->setCurrent(false);
    }
    _index = clamped;
    _pages->setCurrentIndex(_index);
    if (auto *arriving = qobject_cast<MailVideoPage *>(page(_index))) {
        arriving->setCurrent(true);
    }
    refreshControls();
}

void MailMediaGalleryScreen::setControlsVisible(bool visible)
{
    _controlsVisible = visible;
    refreshControls();
}

QString MailMediaGalleryScreen::positionCaption() const
{
    return _caption->isVisibleTo(this) ? _caption->text() : QString();
}

QString MailMediaGalleryScreen::shownTitle() const
{
    return _title->text();
}

void MailMediaGalleryScreen::refreshControls()
{
    _title->setText(_items.at(_index).attachment.filename);
    _caption->setText(QStringLiteral("%1 / %2").arg(_index + 1).arg(count()));
    const bool several = count() > 1;
    if (auto *video = qobject_cast<MailVideoPage *>(page(_index))) {
        video->setControlsShown(_controlsVisible);
    }
    _topBar->setVisible(_controlsVisible);
    _caption->setVisible(_controlsVisible && several);
    _previous->setVisible(_controlsVisible && several && _index > 0);
    _next->setVisible(_controlsVisible && several && _index < count() - 1);
    placeControls();
}

void MailMediaGalleryScreen::placeControls()
{
    _pages->setGeometry(rect());
    _topBar->setGeometry(0, 0, width(), 56);
    const int captionHeight = _caption->heightForWidth(width());
    _caption->setGeometry(0, height() - 28 - captionHeight, width(), captionHeight);
    _previous->setGeometry(12, (height() - 40) / 2, 40, 40);
    _next->setGeometry(width() - 52, (height() - 40) / 2, 40, 40);
    // Under the controls' strip, and shown whether they are or not: a running save can always be stopped.
    const int progressWidth = std::min(width() - 32, 420);
    _saveProgress->setGeometry((width() - progressWidth) / 2, 64, progressWidth, 44);
    _saveProgress->raise();
    _topBar->raise();
    _caption->raise();
    _previous->raise();
    _next->raise();
}

void MailMediaGalleryScreen::saveCurrent()
{
    if (_saving) {
        return; // one save at a time
    }
    const MailAttachment &attachment = _items.at(_index).attachment;
    _saving = std::make_shared<SaveProgress>();
    _save->setEnabled(false);
    if (SaveProgressRow::showsFor(attachment.data.size())) {
        _saveProgress->follow(_saving, attachment.data.size());
    }
    // Runs on a worker; the answer comes back only while the gallery is still open.
    QCoro::connect(saveAttachmentToDocuments(attachment, _saving), this,
                   [this, name = attachment.filename](const NewFileWrite &write) { saved(name, write); });
}

void MailMediaGalleryScreen::saved(const QString &name, const NewFileWrite &write)
{
    _saving.reset();
    _saveProgress->stop();
    _save->setEnabled(true);
    if (write.outcome == NewFileWrite::Outcome::cancelled) {
        return; // the user stopped it: nothing was saved, and nothing needs saying
    }
    const int shownFor = VornTheme::light().snackBar.durationMs;
    if (!write.written()) {
        _stack.notify(QStringLiteral("Could not save %1").arg(name), shownFor);
        return;
    }
    desktopLauncher().openFile(write.path);
    // A free name was taken rather than replacing a file of the user's: the notice says which one, and where. It
    // may outlive the gallery, so its action holds the path, not the gallery.
    _stack.notify(QStringLiteral("Saved to %1").arg(shownSaveLocation(write.path)), shownFor,
                  {QStringLiteral("Show folder"), [saved = write.path] { showSavedFileFolder(saved); }});
}

MailMediaGalleryScreen::~MailMediaGalleryScreen()
{
    // A save still running stops and removes what it wrote: closing the gallery also closes its Cancel button.
    if (_saving) {
        _saving->cancelRequested.store(true);
    }
    // The pages go first (players, sinks, decoded pictures); then the heap they used is handed back, so a closed
    // gallery leaves the process about where it was before it opened.
    delete _pages;
    _pages = nullptr;
    tuning::releaseFreedMemory();
}

void MailMediaGalleryScreen::closeGallery()
{
    finish();
}

void MailMediaGalleryScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void MailMediaGalleryScreen::resizeEvent(QResizeEvent *)
{
    placeControls();
}

void MailMediaGalleryScreen::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        setCurrentIndex(_index - 1);
        break;
    case Qt::Key_Right:
        setCurrentIndex(_index + 1);
        break;
    case Qt::Key_Space:
        if (auto *video = qobject_cast<MailVideoPage *>(page(_index))) {
            video->togglePlay();
        }
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

MailMediaGalleryScreen *openMailMediaGallery(PageStack &pages, int index, const QList<MailGalleryItem> &items)
{
    if (items.isEmpty()) {
        return nullptr;
    }
    auto *gallery = new MailMediaGalleryScreen(pages, items, index);
    pages.showPage(gallery);
    return gallery;
}

} // namespace quorvel
