#include "vorn_ui/src/secret_field.h"

#include <cstring>

namespace vorn::ui {

namespace {

// A plain memset before a free may be dropped by the optimiser; through a volatile pointer it stays.
void zero(char16_t *data, qsizetype count)
{
    volatile char16_t *out = data;
    for (qsizetype i = 0; i < count; ++i) {
        out[i] = 0;
    }
}

} // namespace

SecretField::SecretField(QWidget *parent) : QLineEdit(parent)
{
    setInputMethodHints(inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // Pasting from the field or dragging out of it would leave the secret on the clipboard.
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(false);
    connect(this, &QLineEdit::textChanged, this, &SecretField::_follow);
}

SecretField::~SecretField()
{
    wipe();
}

void SecretField::wipe()
{
    // Zeroes the current buffer in place while the edit still uses it, then empties the edit: the edit's own
    // string is the one the field shares, so the zeros reach what the edit (and its display) hold.
    if (_held.capacity() > 0) {
        zero(const_cast<char16_t *>(reinterpret_cast<const char16_t *>(_held.constData())), _held.capacity());
        if (_observer) {
            _observer(reinterpret_cast<const char16_t *>(_held.constData()), _held.capacity());
        }
    }
    _held = QString();
    clear();
    _release();
}

void SecretField::_follow()
{
    _release();
    _held = text();
}

// Lets go of the buffer the field held; when the field was its last holder (the edit has moved on to a new
// buffer), it is zeroed first.
void SecretField::_release()
{
    if (_held.capacity() > 0 && _held.isDetached()) {
        char16_t *data = reinterpret_cast<char16_t *>(_held.data()); // detached: no copy is made
        zero(data, _held.capacity());
        if (_observer) {
            _observer(data, _held.capacity());
        }
    }
    _held = QString();
}

} // namespace vorn::ui
