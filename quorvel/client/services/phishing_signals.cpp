/*
 * Compares the parts of a sender's identity with each other and with the domains the user writes
 * with, and words each mismatch as one sentence. correspondentDomains builds the known set and
 * phishingSignals checks a message against it; both bring addresses through domainOfAddress first,
 * so the checks can compare domains as plain strings. Each of the three checks gives at most one
 * signal, and phishingLine joins their texts for display. The only state that outlives a call is
 * the ICU checker and one compiled pattern.
 */
#include "quorvel/client/services/phishing_signals.h"

#include "quorvel/client/services/link_hosts.h"

#include <QRegularExpression>

#include <unicode/uspoof.h>

#include <memory>

namespace quorvel {

namespace {

struct SpoofCheckerCloser {
    void operator()(USpoofChecker *checker) const { uspoof_close(checker); }
};
using SpoofChecker = std::unique_ptr<USpoofChecker, SpoofCheckerCloser>;

/// One checker for the process: configured once, then only read, which ICU allows from any thread.
const USpoofChecker *confusableChecker()
{
    // The static is initialised once, even when threads race for it. A failed start is kept too:
    // the pointer then stays null for the life of the process, and areConfusable answers false
    // each time.
    static const SpoofChecker checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        SpoofChecker opened(uspoof_open(&status));
        if (U_FAILURE(status)) {
            return SpoofChecker();
        }
        uspoof_setChecks(opened.get(), USPOOF_CONFUSABLE, &status);
        // The std::move is required: an operand of a conditional expression is not moved
        // implicitly, and a unique_ptr cannot be copied.
        return U_FAILURE(status) ? SpoofChecker() : std::move(opened);
    }();
    return checker.get();
}

/// Whether a reader can take one domain for the other: their confusable skeletons are equal.
bool areConfusable(const QString &a, const QString &b)
{
    const USpoofChecker *checker = confusableChecker();
    if (checker == nullptr) {
        return false; // without the data no claim is made
    }
    UErrorCode status = U_ZERO_ERROR;
    // QString already holds UTF-16, so ICU reads its buffers directly, with lengths in code units.
    // The result is a set of bits naming the kind of confusability; any bit counts.
    const int32_t result = uspoof_areConfusable(checker, reinterpret_cast<const UChar *>(a.utf16()), int32_t(a.size()),
                                                reinterpret_cast<const UChar *>(b.utf16()), int32_t(b.size()), &status);
    return U_SUCCESS(status) && result != 0;
}

/// The same domain, or one a sub-domain of the other ("mail.shop.example" and "shop.example").
bool sameOrganisation(const QString &a, const QString &b)
{
    // The added dot keeps the match on a label boundary: "mail.shop.example" belongs to
    // "shop.example", but "myshop.example" does not. Siblings such as "a.shop.example" and
    // "b.shop.example" count as different.
    return a == b || a.endsWith(u'.' + b) || b.endsWith(u'.' + a);
}

// Reports the first match in sorted order. With "shop.example" known, the same name spelled with a
// Cyrillic "о" is a different string with an equal skeleton, so it raises the signal. If the
// sender's domain is itself in the set, only that entry and its parent or sub-domains are skipped;
// the other known domains are still compared.
std::optional<PhishingSignal> lookalikeSignal(const QString &domain, const QSet<QString> &knownDomains)
{
    if (domain.isEmpty()) {
        return std::nullopt;
    }
    QStringList known(knownDomains.cbegin(), knownDomains.cend());
    known.sort(); // the same message names the same look-alike every time
    for (const QString &other : std::as_const(known)) {
        if (!sameOrganisation(other, domain) && areConfusable(domain, other)) {
            return PhishingSignal{PhishingSignal::Kind::lookalikeDomain,
                                  QStringLiteral("The sender's domain %1 looks like %2, which you write with.")
                                      .arg(domain, other)};
        }
    }
    return std::nullopt;
}

// Looks at each address-like piece of the display name and reports the first that differs from the
// sender's address, ignoring case. A name that merely repeats the sender's own address raises
// nothing.
std::optional<PhishingSignal> nameSignal(const MailAddress &from)
{
    static const QRegularExpression address(QStringLiteral(R"([^\s<>"'(),;:@\[\]]+@[^\s<>"'(),;:@\[\]]+\.[^\s<>"'(),;:@\[\]]+)"));
    const QString sender = from.address.trimmed().toLower();
    for (auto it = address.globalMatch(from.name); it.hasNext();) {
        const QString shown = it.next().captured(0);
        if (shown.toLower() != sender) {
            // Both values go into one arg call, which fills the places in a single pass. Chained
            // calls would also replace a "%2" that happens to stand in the shown name.
            return PhishingSignal{PhishingSignal::Kind::nameShowsOtherAddress,
                                  QStringLiteral("The sender's name shows %1, but the message comes from %2.")
                                      .arg(shown, from.address.trimmed())};
        }
    }
    return std::nullopt;
}

// Reports the first Reply-To whose domain is unrelated to the sender's; entries without a usable
// domain are passed over. From "news.shop.example", replies to "shop.example" are quiet, while
// "other.example" is reported.
std::optional<PhishingSignal> replyToSignal(const QString &fromDomain, const QList<MailAddress> &replyTo)
{
    if (fromDomain.isEmpty()) {
        return std::nullopt;
    }
    for (const MailAddress &reply : replyTo) {
        const QString domain = domainOfAddress(reply.address);
        if (!domain.isEmpty() && !sameOrganisation(domain, fromDomain)) {
            return PhishingSignal{PhishingSignal::Kind::replyToOtherDomain,
                                  QStringLiteral("Replies go to %1, not to %2.").arg(domain, fromDomain)};
        }
    }
    return std::nullopt;
}

} // namespace

QString domainOfAddress(const QString &address)
{
    // The last "@" is the separator, because a quoted local part may hold one itself:
    // "\"a@b\"@shop.example" gives "shop.example".
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0) {
        return {};
    }
    QString domain = address.mid(at + 1).trimmed();
    if (domain.endsWith(u'>')) {
        domain.chop(1);
    }
    return unicodeHost(domain);
}

QSet<QString> correspondentDomains(const QList<MailEntry> &entries, const QStringList &ownAddresses)
{
    QSet<QString> domains;
    const auto add = [&domains](const QString &address) {
        const QString domain = domainOfAddress(address);
        if (!domain.isEmpty()) {
            domains.insert(domain);
        }
    };
    for (const MailEntry &entry : entries) {
        add(entry.header.from);
        for (const QString &to : entry.header.to) {
            add(to);
        }
        for (const QString &cc : entry.header.cc) {
            add(cc);
        }
    }
    for (const QString &own : ownAddresses) {
        // With the user's own domains in the set, a look-alike of one of them is noticed too.
        add(own);
    }
    return domains;
}

QList<PhishingSignal> phishingSignals(const MailAddress &from, const QList<MailAddress> &replyTo,
                                      const QSet<QString> &knownDomains)
{
    const QString fromDomain = domainOfAddress(from.address);
    QList<PhishingSignal> raised;
    // The braced list is evaluated left to right, which gives the order of Kind, and it lives
    // until the loop ends, so the references stay valid. nameSignal takes the whole sender because
    // it compares full addresses, not domains.
    for (const std::optional<PhishingSignal> &signal :
         {lookalikeSignal(fromDomain, knownDomains), nameSignal(from), replyToSignal(fromDomain, replyTo)}) {
        if (signal) {
            raised.append(*signal);
        }
    }
    return raised;
}

QString phishingLine(const QList<PhishingSignal> &raised)
{
    QStringList sentences;
    for (const PhishingSignal &signal : raised) {
        sentences.append(signal.text);
    }
    return sentences.join(u' ');
}

} // namespace quorvel
