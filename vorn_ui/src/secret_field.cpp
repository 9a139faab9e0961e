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
    _retired.clear(); // what copies of text() still share is theirs to wipe
}

void SecretField::wipe()
{
    clear();
    _sweep(); // clear() has returned: the edit no longer holds the old text
}

void SecretField::_follow()
{
    if (_held.capacity() > 0) {
        _retired.append(std::move(_held));
    }
    _held = text();
    _sweep();
    // Setting a text holds the old one until after this signal; look again once it has let go.
    if (!_retired.isEmpty() && !_sweepQueued) {
        _sweepQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            _sweepQueued = false;
            _sweep();
        }, Qt::QueuedConnection);
    }
}

// Zeroes and lets go of each buffer the edit has left that nothing else shares any more.
void SecretField::_sweep()
{
    for (auto it = _retired.begin(); it != _retired.end();) {
        if (!it->isDetached()) {
            ++it;
            continue;
        }
        char16_t *data = reinterpret_cast<char16_t *>(it->data()); // detached: no copy is made
        zero(data, it->capacity());
        if (_observer) {
            _observer(data, it->capacity());
        }
        it = _retired.erase(it);
    }
}

} // namespace vorn::ui
