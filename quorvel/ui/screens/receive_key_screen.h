#pragma once
// "Copy my key": takes a picture of the code another device shows (file, clipboard or a dropped file), the PIN
// printed beside it, and unlocks this device's vault with the key the code carries.

#include "quorvel/ui/components/code_scanner.h"
#include "quorvel/ui/components/page_stack.h"

#include <optional>

class QLineEdit;

namespace vorn::ui {
class VornText;
} // namespace vorn::ui

namespace quorvel {

class ErrorNote;
class FilledButton;
class KeyTransfer;
class OutlinedIconButton;
class PairingFrame;
class TextButton;
class ViewSwitch;
class Vault;

class ReceiveKeyScreen : public Page {
    Q_OBJECT
public:
    ReceiveKeyScreen(KeyTransfer &transfer, Vault &vault, QWidget *parent = nullptr);

    /// Replaces the platform's file dialog (tests give pictures directly).
    void setCapture(CodeCapture capture) { _capture = std::move(capture); }

    // The controls and what they show, for tests and screenshots.
    QString title() const;
    OutlinedIconButton *pickButton() const { return _pick; }
    TextButton *pasteButton() const { return _paste; }
    QLineEdit *pinEdit() const { return _pinEdit; }
    FilledButton *useButton() const { return _use; }
    FilledButton *backToSignInButton() const { return _backToSignIn; }
    QString shownError() const;
    QString shownHint() const;
    bool hasPicture() const { return _picture.has_value(); }
    bool isBusy() const { return _busy; }
    bool isDone() const { return _done; }

    /// Takes `picture` as the code to use, as a pick, a paste or a drop does.
    void takePicture(QByteArray picture);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QWidget *buildForm();
    QCoro::Task<void> pickCode();
    QCoro::Task<void> pasteCode();
    QCoro::Task<void> accept();
    void showError(const QString &message, const QString &hint = {});
    void follow();

    KeyTransfer &_transfer;
    Vault &_vault;
    CodeCapture _capture;
    std::optional<QByteArray> _picture;
    bool _busy = false;
    bool _done = false;

    PairingFrame *_frame;
    ViewSwitch *_pages;
    OutlinedIconButton *_pick;
    TextButton *_paste;
    QLineEdit *_pinEdit;
    ErrorNote *_error;
    vorn::ui::VornText *_hint;
    FilledButton *_use;
    FilledButton *_backToSignIn;
};

} // namespace quorvel
