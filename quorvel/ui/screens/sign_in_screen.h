#pragma once
// The root screen while nobody is signed in: the passphrase step, or the code step once the server asked for a
// second factor. It only collects input and calls the session controller; its fields keep their text between steps.

#include <QWidget>

#include <functional>

class QLineEdit;

namespace vorn::ui {
class VornIconButton;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class SessionController;
class ErrorNote;
class FilledButton;
class TextButton;
class TextField;

class SignInScreen : public QWidget {
    Q_OBJECT
public:
    /// `onCopyKey` opens the page that receives the key from another device; none leaves the button disabled.
    explicit SignInScreen(SessionController &session, std::function<void()> onCopyKey = {}, QWidget *parent = nullptr);

    // For tests and screenshots: the controls as a user finds them.
    TextField *addressField() const { return _address; }
    TextField *passphraseField() const { return _passphrase; }
    QLineEdit *codeEdit() const { return _code; }
    FilledButton *openButton() const { return _open; }
    FilledButton *continueButton() const { return _continue; }
    TextButton *otherAccountButton() const { return _otherAccount; }
    TextButton *copyKeyButton() const { return _copyKey; }
    bool onCodeStep() const;
    QString title() const;
    QString shownError() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildPassphraseStep();
    QWidget *buildCodeStep();
    void follow();
    void submitPassphrase();
    void submitCode();
    void setPassphraseHidden(bool hidden);

    SessionController &_session;
    vorn::ui::VornText *_title;
    vorn::ui::VornText *_subtitle;
    // The two steps in one column, only the current one shown: the panel is as high as that step. (A stacked
    // widget is as high as its tallest page, which stretched the shorter code step.)
    QWidget *_steps;
    QWidget *_passphraseStep;
    QWidget *_codeStep;
    TextField *_address;
    TextField *_passphrase;
    vorn::ui::VornIconButton *_reveal = nullptr;  // shown while the passphrase is hidden
    vorn::ui::VornIconButton *_conceal = nullptr; // shown while it is visible
    bool _passphraseHidden = true;
    ErrorNote *_passphraseError;
    FilledButton *_open;
    QLineEdit *_code;
    ErrorNote *_codeError;
    FilledButton *_continue;
    TextButton *_otherAccount;
    TextButton *_copyKey;
    bool _codeStepShown = false;
};

} // namespace quorvel
