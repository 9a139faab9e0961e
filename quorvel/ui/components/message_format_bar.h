#pragma once
// The switch between a message's formatted and plain versions, beside a line on what the chosen one does. Only its
// own labels change: the reader shows the plain text either way.

#include <QWidget>

namespace vorn::ui {
class VornText;
}

namespace quorvel {

class TextButton;

class MessageFormatBar : public QWidget {
    Q_OBJECT
public:
    /// The bar for a message whose formatted version is `html`; it starts on the formatted version.
    explicit MessageFormatBar(const QString &html, QWidget *parent = nullptr);

private:
    void refresh();

    bool _showFormatted = true;
    bool _remoteImages;
    TextButton *_button;
    vorn::ui::VornText *_notice;
};

} // namespace quorvel
