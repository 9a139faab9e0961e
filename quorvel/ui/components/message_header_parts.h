#pragma once
// The parts of an opened message's header block: who wrote it to whom and when, the summary of the sender checks,
// and the calm line of phishing signals under it.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/mail_format/mime_parser.h"

#include <QWidget>

namespace quorvel {

/// The sender's name (or address) in bold with the address under it when a name is given, the recipients ("To …
/// · Cc …") and, on the right, the full date and time ("Mar 4, 2025 09:41"). What the message itself does not
/// say (no From, no Date) comes from the listed `entry`.
class MessageSenderRow : public QWidget {
    Q_OBJECT
public:
    MessageSenderRow(const ParsedMessage &parsed, const MailEntry &entry, QWidget *parent = nullptr);
};

/// A rounded box with a tint, an icon and a wrapping text: whether the sender's domain confirmed the message (SPF,
/// DKIM and DMARC all passed), else each check's result with a warning.
class AuthSummary : public QWidget {
    Q_OBJECT
public:
    explicit AuthSummary(const AuthResults &auth, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _passed;
};

/// One calm line under the sender checks: something about the sender deserves a second look.
class PhishingLine : public QWidget {
    Q_OBJECT
public:
    explicit PhishingLine(const QString &text, QWidget *parent = nullptr);
};

} // namespace quorvel
