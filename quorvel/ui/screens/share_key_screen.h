#pragma once
// "Add another device": shows the code that carries the key to a new device, with its PIN and a countdown. Each
// code lives 60 seconds; when it lapses, code and PIN leave the screen and a new pair takes their place.

#include "quorvel/client/services/key_transfer.h"
#include "quorvel/ui/components/page_stack.h"

#include <optional>

class QStackedWidget;
class QTimer;

namespace vorn::ui {
class BirdLoader;
class VornChip;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class CodePictureView;
class PairingFrame;
class TextButton;

class ShareKeyScreen : public Page {
    Q_OBJECT
public:
    explicit ShareKeyScreen(KeyTransfer &transfer, QWidget *parent = nullptr);

    // What a user sees, for tests and screenshots.
    QString title() const;
    QString shownPin() const;
    QString countdown() const;
    /// The error shown in place of the code, or empty.
    QString shownError() const;
    bool showsCode() const;
    bool showsLoader() const;
    const std::optional<KeyTransferOffer> &offer() const { return _offer; }
    TextButton *savePictureButton() const { return _save; }

    /// Writes the current code's picture to `path`, readable by its owner only. False without a code or when the
    /// file cannot be written.
    bool savePicture(const QString &path) const;

private:
    QCoro::Task<void> refresh();
    QCoro::Task<void> askWhereToSave();
    void tick();
    void follow();

    KeyTransfer &_transfer;
    std::optional<KeyTransferOffer> _offer;
    std::optional<QString> _error;
    bool _refreshing = false;
    bool _renewFailed = false; // a replacement for an expired code failed: the timer tries again
    int _serial = 0;

    PairingFrame *_frame;
    QStackedWidget *_square;
    vorn::ui::VornText *_errorText;
    vorn::ui::BirdLoader *_loader;
    CodePictureView *_code;
    vorn::ui::VornText *_pin;
    vorn::ui::VornChip *_chip;
    TextButton *_save;
    QTimer *_timer;
};

} // namespace quorvel
