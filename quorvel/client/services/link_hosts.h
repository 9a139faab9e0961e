#pragma once
// Where a link of a received message really goes, compared with what its visible text suggests. Phishing mail
// writes one address and links another ("www.bank.example" opening "login-bank.example.net"), hides the host
// behind a user name ("https://bank.example@other.example/"), or uses a host in another script that looks like a
// familiar one. The message screen shows the real host beside such links.

#include <QString>

namespace quorvel {

/// The host a link opens and how it relates to the text the reader sees.
struct LinkHost {
    enum class Shown {
        sameHost,    // the text names the host the link opens
        notAnAddress, // the text names no host ("Track your parcel")
        otherHost,   // the text names a host, and the link opens another one
    };

    QString host;      // the host the link opens in Unicode form, lower case; empty when it has none (mailto:)
    QString asciiHost; // the same host in its ASCII (punycode) form
    QString textHost;  // the host the visible text names, in Unicode form; empty when it names none
    Shown shown = Shown::sameHost;

    /// Whether the host the link opens is written with characters outside ASCII (its two forms differ).
    bool isInternational() const { return host != asciiHost; }
    /// Whether the screen shows the host beside the link: the text names no host or another one, or the host is
    /// international (its two forms side by side). False for a link without a host.
    bool showsHost() const;
    /// The host as shown beside a link: "example.com", or "bücher.example · xn--bcher-kva.example".
    QString hostLabel() const;
    /// "This link opens {host}" for a link whose text names another host; empty otherwise.
    QString warning() const;

    bool operator==(const LinkHost &) const = default;
};

/// Compares the host `target` opens with the host `visibleText` names. The text names a host when, trimmed, it is
/// an address with or without a scheme ("https://a.example/x", "www.a.example", "a.example/login"); when it carries
/// a user name ("https://a.example@b.example/"), the reader sees the user name as the host. A leading "www." and a
/// sub-domain of the named host ("mail.a.example" for "a.example") count as the same host.
LinkHost linkHostOf(const QString &visibleText, const QString &target);

/// A host in its Unicode form, lower case; the input may be in either form. Empty for an empty or invalid host.
QString unicodeHost(const QString &host);
/// A host in its ASCII (punycode) form, lower case; empty for an empty or invalid host.
QString asciiHost(const QString &host);

} // namespace quorvel
