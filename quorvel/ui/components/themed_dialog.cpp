/*
 * Builds a modal dialog as one column: a title, an empty slot for content, and a row with a
 * cancelling and a confirming button. Clicks and Enter lead to two exits: reject() for cancelling,
 * and the virtual submit() for confirming, which accepts unless a subclass overrides it.
 * question() fills the slot with a text and returns a dialog that deletes itself once closed.
 */
#include "quorvel/ui/components/themed_dialog.h"

#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

ThemedDialog::ThemedDialog(const QString &title, const QString &cancelText, const QString &confirmText,
                           QWidget *parent)
    : QDialog(parent)
{
    const auto &style = VornTheme::light().dialog;
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, style.color);
    setPalette(palette);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(style.inset);
    body->setSpacing(12);
    _title = new VornText(title, style.title, this);
    body->addWidget(_title);
    // Placed while still empty, so whatever is added to it later lands between the title and the
    // actions.
    _content = new QVBoxLayout;
    _content->setSpacing(8);
    body->addLayout(_content);
    column->addLayout(body);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(style.actionsPadding);
    actions->setSpacing(8);
    actions->addStretch(1);
    _cancel = new TextButton(cancelText, {}, this);
    _confirm = new FilledButton(confirmText, this);
    actions->addWidget(_cancel);
    actions->addWidget(_confirm);
    column->addLayout(actions);

    _cancel->setFocusPolicy(Qt::StrongFocus);
    _confirm->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(_cancel, _confirm);
    connect(_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    // The lambda calls the virtual submit(), so a subclass's check runs on a click as it does on
    // Enter; connecting straight to accept() would skip it.
    connect(_confirm, &QAbstractButton::clicked, this, [this] { submit(); });
}

ThemedDialog *ThemedDialog::question(const QString &title, const QString &text, const QString &cancelText,
                                     const QString &confirmText, QWidget *parent)
{
    auto *dialog = new ThemedDialog(title, cancelText, confirmText, parent);
    dialog->_text = new VornText(text, VornTheme::light().dialog.content, dialog);
    dialog->_text->setMinimumWidth(320);
    dialog->_content->addWidget(dialog->_text);
    dialog->setAccessibleDescription(text);
    // Closing also deletes, so a caller must not use a plain pointer to the dialog after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Enter answers with the filled action, as the look promises; Tab reaches the other one.
    dialog->_confirm->setFocus();
    return dialog;
}

QString ThemedDialog::title() const { return _title->text(); }

QString ThemedDialog::text() const { return _text != nullptr ? _text->text() : QString(); }

void ThemedDialog::submit() { accept(); }

// Both Enter keys are settled here and do not reach QDialog, whose own handling would click a
// default button. While the confirming button is disabled, Enter is swallowed and the dialog stays
// open.
void ThemedDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The focused action, when there is one, is what Enter means; anywhere else it confirms.
        if (focusWidget() == _cancel) {
            reject();
        } else if (_confirm->isEnabled()) {
            submit();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event); // Escape rejects
}

} // namespace quorvel
