#include "quorvel/ui/screens/add_alias_dialog.h"

#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

namespace {

bool isAsciiLetterOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// Drops every character but A-Z, a-z and 0-9 from what is typed or pasted, instead of refusing the whole edit: a
// pasted "john.smith" arrives as "johnsmith". It also keeps the field at 24, cutting what was just inserted (the
// characters before the cursor) rather than the end, so a long paste keeps its start and a key typed into a full
// field changes nothing. (QLineEdit's own length limit would cut a paste before the filter, losing letters.)
class LettersAndDigits : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString &input, int &position) const override
    {
        QString kept;
        kept.reserve(input.size());
        qsizetype cursor = 0;
        for (qsizetype i = 0; i < input.size(); ++i) {
            if (isAsciiLetterOrDigit(input[i])) {
                kept += input[i];
                cursor += i < position ? 1 : 0;
            }
        }
        const qsizetype excess = kept.size() - AddAliasDialog::kMaxLength;
        if (excess > 0) {
            const qsizetype start = std::max<qsizetype>(0, cursor - excess);
            kept.remove(start, cursor - start);
            cursor = start;
            kept.truncate(AddAliasDialog::kMaxLength);
        }
        input = kept;
        position = int(std::min(cursor, kept.size()));
        return Acceptable;
    }
};

} // namespace

AliasLocalPartCheck checkAliasLocalPart(const QString &typed)
{
    const QString text = typed.trimmed().toLower();
    static const QRegularExpression shape(QStringLiteral("^[a-z0-9]{1,24}$"));
    if (text.isEmpty()) {
        return {.error = QStringLiteral("An alias needs at least one letter.")};
    }
    if (text.size() > AddAliasDialog::kMaxLength) {
        return {.error = QStringLiteral("An alias can be at most 24 letters.")};
    }
    if (!shape.match(text).hasMatch()) {
        return {.error = QStringLiteral("Use letters and numbers only.")};
    }
    return {.localPart = text};
}

AddAliasDialog::AddAliasDialog(const QString &domain, QWidget *parent)
    : ThemedDialog(QStringLiteral("New alias"), QStringLiteral("Cancel"), QStringLiteral("Add"), parent)
{
    const auto &theme = VornTheme::light();
    const QString shownDomain = domain.isEmpty() ? QStringLiteral("your domain") : domain;

    // The field as TextField draws it, with the domain after the input instead of a button.
    TextField *frame = new TextField(QStringLiteral("Local part"), QStringLiteral("shop"), this);
    _field = frame->edit();
    _field->setValidator(new LettersAndDigits(_field));
    _field->setMinimumWidth(200);
    auto *suffix = new VornText(QLatin1Char('@') + shownDomain, theme.text.bodyLarge.withColor(theme.muted), frame);
    suffix->setMaxLines(1);
    static_cast<QHBoxLayout *>(_field->parentWidget()->layout())->addWidget(suffix, 0, Qt::AlignVCenter);
    content()->addWidget(frame);

    const QString explanation =
        QStringLiteral("1 to 24 letters or numbers, on @%1. Mail arrives in this inbox.").arg(shownDomain);
    _explanation = new VornText(explanation, theme.text.bodySmall.withColor(theme.muted), this);
    content()->addWidget(_explanation);
    _field->setAccessibleDescription(explanation);

    _message = new VornText(QString(), theme.text.bodySmall.withColor(theme.scheme.error), this);
    _message->hide();
    content()->addWidget(_message);

    setTabOrder(_field, cancelButton());
    setTabOrder(cancelButton(), confirmButton());
    _field->setFocus();
}

QString AddAliasDialog::explanation() const { return _explanation->text(); }

QString AddAliasDialog::message() const { return _message->isHidden() ? QString() : _message->text(); }

void AddAliasDialog::submit()
{
    const AliasLocalPartCheck check = checkAliasLocalPart(_field->text());
    if (!check.error.isEmpty()) {
        _message->setText(check.error);
        _message->setAccessibleName(check.error);
        _message->show();
        _field->setAccessibleDescription(check.error);
        _field->setFocus();
        return;
    }
    _localPart = check.localPart;
    accept();
}

void AddAliasDialog::showEvent(QShowEvent *event)
{
    ThemedDialog::showEvent(event);
    _field->setFocus();
}

} // namespace quorvel
