// The local phishing signals: one table row per signal, look-alikes written in other scripts and in punycode, and
// ordinary mail (a known sender, a Reply-To on the sender's own domain) that raises none.

#include "quorvel/client/services/phishing_signals.h"

#include <QtTest>

using namespace quorvel;

using Kinds = QList<PhishingSignal::Kind>;
// Lets the list be a test column, since addColumn() and QFETCH handle cells by their meta type.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Kinds)

namespace {

// The international domain is held in its Unicode form, while the table's sender writes it in
// punycode; both have to come out as the same domain.
const QStringList kKnown{QStringLiteral("paypal.com"), QStringLiteral("microsoft.com"), QStringLiteral("shop.example"),
                         QStringLiteral("bücher.example")};

// Keeps the order of the signals, so comparing the result checks their order as well as their
// kinds.
Kinds kindsOf(const QList<PhishingSignal> &raised)
{
    Kinds kinds;
    for (const PhishingSignal &signal : raised) {
        kinds.append(signal.kind);
    }
    return kinds;
}

} // namespace

// Checks three functions without a server or a device. The table drives phishingSignals() with a
// sender, its Reply-To addresses and the known domains, and compares the kinds raised. The other
// two tests check the exact wording of phishingLine() and the set of domains that
// correspondentDomains() collects.
class PhishingSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void signalsOfSender_data()
    {
        using K = PhishingSignal::Kind;
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("replyTo");
        QTest::addColumn<Kinds>("expected");

        // Ordinary mail.
        QTest::newRow("known sender") << "Ann" << "ann@shop.example" << QStringList() << Kinds{};
        // Being unknown is no signal by itself; the domain also has to resemble a known one.
        QTest::newRow("unknown but unlike any known") << "Bo" << "bo@garden.example" << QStringList() << Kinds{};
        // The name shows an address, but it is the sender's own once letter case is ignored.
        QTest::newRow("name is the sender's own address") << "ANN@shop.example" << "ann@shop.example" << QStringList()
                                                          << Kinds{};
        QTest::newRow("reply-to on the same domain") << "Ann" << "ann@shop.example"
                                                     << QStringList{"help@shop.example"} << Kinds{};
        // A Reply-To below the sender's domain counts as the same domain, so equality alone would
        // be too strict.
        QTest::newRow("reply-to on a sub-domain") << "Ann" << "ann@shop.example"
                                                  << QStringList{"help@support.shop.example"} << Kinds{};
        QTest::newRow("known international domain in punycode") << "Kai" << "kai@xn--bcher-kva.example"
                                                                << QStringList() << Kinds{};

        // Look-alike domains.
        QTest::newRow("digit one for l") << "PayPal" << "service@paypa1.com" << QStringList()
                                         << Kinds{K::lookalikeDomain};
        // Looks like paypal.com but differs in one code point. The next row writes such a domain
        // in punycode, so the encoded form has to be decoded before it is compared.
        QTest::newRow("cyrillic a") << "PayPal" << QString::fromUtf8("service@p\u0430ypal.com") << QStringList()
                                    << Kinds{K::lookalikeDomain};
        QTest::newRow("cyrillic a in punycode") << "PayPal" << "service@xn--pypal-4ve.com" << QStringList()
                                                << Kinds{K::lookalikeDomain};
        // Two letters stand for one here, so comparing letter by letter at equal length would miss
        // it.
        QTest::newRow("rn for m") << "Microsoft" << "account@rnicrosoft.com" << QStringList()
                                  << Kinds{K::lookalikeDomain};

        // A name that shows an address.
        QTest::newRow("name shows another address") << "support@paypal.com" << "x@mailer.example" << QStringList()
                                                    << Kinds{K::nameShowsOtherAddress};
        // The address has to be found within other text, not only when it is the whole name.
        QTest::newRow("name shows it inside text") << "PayPal (service@paypal.com)" << "x@mailer.example"
                                                   << QStringList() << Kinds{K::nameShowsOtherAddress};

        // Replies elsewhere.
        QTest::newRow("reply-to on another domain") << "Ann" << "ann@shop.example"
                                                    << QStringList{"collect@payments.example"}
                                                    << Kinds{K::replyToOtherDomain};

        // The expected order is fixed: domain, then name, then replies, whatever the sender wrote
        // first.
        QTest::newRow("all three") << "billing@microsoft.com" << "billing@rnicrosoft.com"
                                   << QStringList{"a@drop.example"}
                                   << Kinds{K::lookalikeDomain, K::nameShowsOtherAddress, K::replyToOtherDomain};
    }
    void signalsOfSender()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QStringList, replyTo);
        QFETCH(Kinds, expected);
        QList<MailAddress> replies;
        for (const QString &reply : replyTo) {
            replies.append({QString(), reply});
        }
        const QSet<QString> known(kKnown.cbegin(), kKnown.cend());
        const QList<PhishingSignal> raised = phishingSignals({name, address}, replies, known);
        QCOMPARE(kindsOf(raised), expected);
        // The warning line is empty exactly when no signal was raised.
        QCOMPARE(phishingLine(raised).isEmpty(), expected.isEmpty());
    }

    void sentencesNameWhatTheyCompare()
    {
        const QSet<QString> known{QStringLiteral("paypal.com")};
        // One sender that raises all three signals: paypa1.com resembles the known paypal.com, the
        // name shows an address at paypal.com, and replies go to a third domain.
        const QList<PhishingSignal> raised = phishingSignals({QStringLiteral("support@paypal.com"),
                                                              QStringLiteral("x@paypa1.com")},
                                                             {{QString(), QStringLiteral("r@drop.example")}}, known);
        // One sentence for each signal, in the order raised and joined by a blank, with the real
        // domains filled in.
        QCOMPARE(phishingLine(raised),
                 QStringLiteral("The sender's domain paypa1.com looks like paypal.com, which you write with. "
                                "The sender's name shows support@paypal.com, but the message comes from x@paypa1.com. "
                                "Replies go to drop.example, not to paypa1.com."));
    }

    void domainsComeFromSendersRecipientsAndOwnAddresses()
    {
        MailEntry received;
        // Domains are collected in lower case, so this one is expected as shop.example.
        received.header.from = QStringLiteral("Ann@Shop.Example");
        received.header.to = {QStringLiteral("me@home.example")};
        // The first is expected in its Unicode form; the second has no @ and adds nothing.
        received.header.cc = {QStringLiteral("kai@xn--bcher-kva.example"), QStringLiteral("no domain")};
        MailEntry sent;
        sent.header.from = QStringLiteral("me@home.example");
        sent.header.to = {QStringLiteral("bo@garden.example")};
        const QSet<QString> domains =
            correspondentDomains({received, sent}, {QStringLiteral("alias@relay.example")});
        // Seven entries give five domains: "no domain" is dropped and home.example, found in both
        // messages, is held once.
        QCOMPARE(domains, (QSet<QString>{"shop.example", "home.example", QString::fromUtf8("bücher.example"),
                                         "garden.example", "relay.example"}));
    }
};

QTEST_GUILESS_MAIN(PhishingSignalsTest)
#include "test_phishing_signals.moc"
