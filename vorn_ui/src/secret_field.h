#pragma once
// A line edit for a secret (a passphrase, a sign-in code) that leaves no copy of it in freed memory.
//
// QLineEdit keeps its text in one string and replaces that string's buffer as the text grows, and when it is set or
// cleared; the old buffer is freed as it was, with the secret in it. This field holds a reference to the buffer the
// edit currently uses, so that no edit can free it: every change makes the edit write a new buffer, and the field,
// then the last holder of the old one, zeroes it (its whole capacity) before letting it go. wipe() does the same for
// the last text and empties the field; the destructor wipes too.

#include <QLineEdit>
#include <QString>

#include <functional>

namespace vorn::ui {

class SecretField : public QLineEdit {
    Q_OBJECT
public:
    explicit SecretField(QWidget *parent = nullptr);
    ~SecretField() override;

    /// Empties the field, zeroing the buffer that held its text.
    void wipe();

    /// Test hook: called with each buffer the field zeroed, while it is still allocated, so a test can read its
    /// bytes. Empty turns it off.
    using WipeObserver = std::function<void(const char16_t *buffer, qsizetype capacity)>;
    void setWipeObserverForTesting(WipeObserver observer) { _observer = std::move(observer); }

private:
    void _follow();
    void _release();

    QString _held; // shares the buffer of the edit's current text
    WipeObserver _observer;
};

} // namespace vorn::ui
