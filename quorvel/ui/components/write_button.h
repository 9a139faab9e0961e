#pragma once
// The "Write" button: a pen and the word, filled in the brand colour; in the rail, or floating over the list.

#include <QAbstractButton>

namespace quorvel {

class WriteButton : public QAbstractButton {
    Q_OBJECT
public:
    /// `floating`: the extended floating button of the narrow layout (rounder, with a shadow).
    explicit WriteButton(bool floating, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _floating;
};

} // namespace quorvel
