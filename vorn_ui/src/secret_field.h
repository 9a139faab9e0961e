#pragma once
// A line edit for a secret (a passphrase, a sign-in code) that leaves no copy of it in freed memory.
//
// QLineEdit keeps its text in one string and replaces that string's buffer as the text grows, and when it is set or
// cleared; the old buffer is freed as it was, with the secret in it. This field holds a reference to the buffer the
// edit currently uses, so that no edit can free it: every change makes the edit write a new buffer, and the field
// keeps the old one until it is the last holder (the edit itself holds it a moment longer while it sets a new text),
// then zeroes it, its whole capacity, before letting it go. A buffer that a copy of text() still shares is left to
// that copy's holder to wipe. wipe() empties the field and zeroes what it held; the destructor wipes too.

#include <QLineEdit>
#include <QList>
#include <QString>

#include <functional>

namespace vorn::ui {

class SecretField : public QLineEdit {
    Q_OBJECT
public:
    explicit SecretField(QWidget *parent = nullptr);
    ~SecretField() override;

    /// Empties the field, zeroing the buffers that held its text (those no copy of text() still shares).
    void wipe();

    /// Test hook: called with each buffer the field zeroed, while it is still allocated, so a test can read its
    /// bytes. Empty turns it off.
    using WipeObserver = std::function<void(const char16_t *buffer, qsizetype capacity)>;
    void setWipeObserverForTesting(WipeObserver observer) { _observer = std::move(observer); }

private:
    void _follow();
    void _sweep();

    QString _held;           // shares the buffer of the edit's current text
    QList<QString> _retired; // buffers the edit has left, waiting to be the field's alone
    bool _sweepQueued = false;
    WipeObserver _observer;
};

} // namespace vorn::ui
