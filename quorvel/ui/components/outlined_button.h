#pragma once
// The quieter of two actions: a brand-coloured outline and label on a clear ground.

#include <QAbstractButton>

namespace quorvel {

class OutlinedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit OutlinedButton(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quorvel
