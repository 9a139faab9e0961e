#pragma once
// A small modal dialog in the program's look: a rounded panel with a title, its content, and two actions, a flat
// one that cancels and a filled one that confirms. Usable with the keyboard alone: Tab walks the content and the
// two actions, Escape cancels, Enter confirms (or presses the focused action).

#include <QDialog>

class QVBoxLayout;

namespace vorn::ui {
class VornText;
} // namespace vorn::ui

namespace quorvel {

class FilledButton;
class TextButton;

class ThemedDialog : public QDialog {
    Q_OBJECT
public:
    ThemedDialog(const QString &title, const QString &cancelText, const QString &confirmText,
                 QWidget *parent = nullptr);

    /// A yes-or-no question: confirming accepts, cancelling (or Escape) rejects. The dialog deletes itself when
    /// closed; show it with open() and read the answer from finished().
    static ThemedDialog *question(const QString &title, const QString &text, const QString &cancelText,
                                  const QString &confirmText, QWidget *parent);

    QString title() const;
    /// The question's text; "" for a dialog without one.
    QString text() const;
    TextButton *cancelButton() const { return _cancel; }
    FilledButton *confirmButton() const { return _confirm; }

protected:
    /// Where a dialog puts its content, between the title and the actions.
    QVBoxLayout *content() const { return _content; }
    /// What the confirming action and Enter do: accept() unless a dialog checks its input first.
    virtual void submit();

    void keyPressEvent(QKeyEvent *event) override;

private:
    vorn::ui::VornText *_title;
    vorn::ui::VornText *_text = nullptr;
    QVBoxLayout *_content;
    TextButton *_cancel;
    FilledButton *_confirm;
};

} // namespace quorvel
