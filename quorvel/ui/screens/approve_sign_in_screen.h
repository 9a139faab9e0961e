#pragma once
// "Approve a sign-in": reads the circle a browser's sign-in page shows, shows who is asking (website, browser,
// where from) with the two-digit match code to pick, and on the right pick hands that browser the key.

#include "quorvel/client/services/sign_in_approval.h"
#include "quorvel/ui/components/code_scanner.h"
#include "quorvel/ui/components/page_stack.h"

#include <optional>


namespace vorn::ui {
class SettingsChoicePicker;
class VornChip;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class ErrorNote;
class FactRow;
class FilledButton;
class LocalAuthentication;
class PairingFrame;
class TextButton;
class ViewSwitch;

class ApproveSignInScreen : public Page {
    Q_OBJECT
public:
    /// `webAddress` is the service's web address named in the start text; `authentication` confirms the owner
    /// before approving where the platform can.
    ApproveSignInScreen(SignInApproval &approval, QString webAddress, LocalAuthentication &authentication,
                        QWidget *parent = nullptr);

    /// Replaces the platform's file dialog (tests give pictures directly).
    void setCapture(CodeCapture capture) { _capture = std::move(capture); }

    enum class View { start, confirm, done };
    View view() const;

    // The controls and what they show, for tests and screenshots.
    QString title() const;
    QString startText() const;
    FilledButton *scanButton() const { return _scan; }
    TextButton *pasteButton() const { return _paste; }
    vorn::ui::SettingsChoicePicker *choicePicker() const { return _picker; }
    FilledButton *approveButton() const { return _approve; }
    TextButton *declineButton() const { return _decline; }
    FilledButton *doneButton() const { return _doneButton; }
    QString website() const;
    QString browser() const;
    QString whereFrom() const;
    bool showsAdministratorChip() const;
    QString shownError() const;
    QString shownHint() const;
    bool isBusy() const { return _busy; }

    /// Reads `picture` as the scan, paste or drop does.
    QCoro::Task<void> inspectPicture(QByteArray picture);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QWidget *buildStart();
    QWidget *buildConfirm();
    QWidget *buildDone();
    QCoro::Task<void> scan();
    QCoro::Task<void> pasteCode();
    QCoro::Task<void> approve();
    QCoro::Task<void> decline();
    QCoro::Task<bool> confirmItIsYou();
    void showRequest();
    void setError(const QString &message, const QString &hint = {});
    void follow();

    SignInApproval &_approval;
    LocalAuthentication &_authentication;
    CodeCapture _capture;
    std::optional<SignInRequest> _request;
    std::optional<QString> _chosen;
    QString _error;
    QString _hint;
    bool _busy = false;
    bool _done = false;

    PairingFrame *_frame;
    ViewSwitch *_views;
    vorn::ui::VornText *_startText;
    ErrorNote *_startError;
    vorn::ui::VornText *_startHint;
    FilledButton *_scan;
    TextButton *_paste;
    QWidget *_pickerHolder;
    vorn::ui::SettingsChoicePicker *_picker = nullptr;
    FactRow *_website;
    FactRow *_browser;
    FactRow *_whereFrom;
    vorn::ui::VornChip *_adminChip;
    ErrorNote *_confirmError;
    FilledButton *_approve;
    TextButton *_decline;
    FilledButton *_doneButton;
};

} // namespace quorvel
