#pragma once
// The small dialog that asks for a new alias's local part: a field that takes letters and digits only (24 at
// most) with the domain written after it, a line saying what an alias is, and the reason a typed part cannot be
// used. It ends accepted with the part in lower case, or rejected.

#include "quorvel/ui/components/themed_dialog.h"

class QLineEdit;

namespace vorn::ui {
class VornText;
} // namespace vorn::ui

namespace quorvel {

/// What a typed local part comes to: the part to ask for (trimmed, lower case), or why it cannot be used.
struct AliasLocalPartCheck {
    QString localPart = {}; // "" when refused
    QString error = {};     // "" when accepted
};
AliasLocalPartCheck checkAliasLocalPart(const QString &typed);

class AddAliasDialog : public ThemedDialog {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 24;

    /// `domain` is written after the field; an empty one reads "your domain".
    explicit AddAliasDialog(const QString &domain, QWidget *parent = nullptr);

    QLineEdit *field() const { return _field; }
    /// The line under the field.
    QString explanation() const;
    /// Why the last submitted text could not be used; "" when nothing was refused.
    QString message() const;
    /// The accepted local part; "" until the dialog is accepted.
    QString localPart() const { return _localPart; }

protected:
    void submit() override;
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *_field;
    vorn::ui::VornText *_explanation;
    vorn::ui::VornText *_message;
    QString _localPart;
};

} // namespace quorvel
