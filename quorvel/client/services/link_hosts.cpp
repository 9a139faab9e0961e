/*
 * Works out which host a link opens and whether its visible text names the same one. linkHostOf
 * reads the target with QUrl and the text with two patterns, then compares both hosts in
 * lower-case ASCII, so a Unicode and a punycode spelling of one name match. The LinkHost it fills
 * decides what to display: showsHost, hostLabel and warning work from its fields alone.
 */
#include "quorvel/client/services/link_hosts.h"

#include <QRegularExpression>
#include <QUrl>

namespace quorvel {

namespace {

/// The host the reader takes from `text`, in ASCII form; empty when the text is not an address.
QString hostNamedBy(const QString &text)
{
    static const QRegularExpression address(QStringLiteral(R"(^(?:([a-z][a-z0-9+.\-]*)://)?([^\s/?#]+)(?:[/?#]\S*)?$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // At least one dot and a letter in the last label are required, so "bank.example" passes while
    // "3.14" and "parcel" do not.
    static const QRegularExpression hostLike(QStringLiteral(R"(^[\p{L}\p{N}\-]+(?:\.[\p{L}\p{N}\-]+)*\.[\p{L}\p{N}\-]*\p{L}[\p{L}\p{N}\-]*$)"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = address.match(text.trimmed());
    if (!match.hasMatch()) {
        return {};
    }
    QString authority = match.captured(2);
    // "bank.example@other.example": the part a reader takes for the host is the one before the "@".
    authority = authority.section(u'@', 0, 0).section(u':', 0, 0);
    while (authority.endsWith(u'.')) {
        authority.chop(1);
    }
    if (!hostLike.match(authority).hasMatch()) {
        return {};
    }
    return asciiHost(authority);
}

QString withoutWww(const QString &host)
{
    return host.startsWith(QLatin1String("www.")) ? host.mid(4) : host;
}

bool sameHost(const QString &named, const QString &opened)
{
    const QString a = withoutWww(named);
    const QString b = withoutWww(opened);
    // The dot in front keeps whole labels together: for "a.example", "mail.a.example" matches and
    // "nota.example" does not. The reverse, text naming the sub-domain and a link to its parent,
    // counts as another host.
    return a == b || b.endsWith(u'.' + a);
}

} // namespace

QString asciiHost(const QString &host)
{
    QString trimmed = host.trimmed().toLower();
    while (trimmed.endsWith(u'.')) {
        trimmed.chop(1);
    }
    if (trimmed.isEmpty()) {
        return {};
    }
    return QString::fromLatin1(QUrl::toAce(trimmed)).toLower();
}

QString unicodeHost(const QString &host)
{
    const QString ascii = asciiHost(host);
    if (ascii.isEmpty()) {
        return {};
    }
    // Without this flag Qt leaves hosts under top-level domains outside its own list in punycode,
    // and isInternational() would see two equal forms.
    return QUrl::fromAce(ascii.toLatin1(), QUrl::IgnoreIDNWhitelist).toLower();
}

bool LinkHost::showsHost() const
{
    return !host.isEmpty() && (shown != Shown::sameHost || isInternational());
}

QString LinkHost::hostLabel() const
{
    return isInternational() ? QStringLiteral("%1 · %2").arg(host, asciiHost) : host;
}

QString LinkHost::warning() const
{
    if (shown != Shown::otherHost || host.isEmpty()) {
        return {};
    }
    return QStringLiteral("This link opens %1").arg(isInternational() ? QStringLiteral("%1 (%2)").arg(host, asciiHost)
                                                                      : host);
}

LinkHost linkHostOf(const QString &visibleText, const QString &target)
{
    LinkHost out;
    const QUrl url(target.trimmed());
    out.asciiHost = asciiHost(url.host(QUrl::FullyEncoded));
    out.host = unicodeHost(out.asciiHost);
    if (out.host.isEmpty()) {
        out.asciiHost.clear();
    }
    const QString named = hostNamedBy(visibleText);
    out.textHost = unicodeHost(named);
    if (named.isEmpty()) {
        out.shown = LinkHost::Shown::notAnAddress;
    } else if (!sameHost(named, out.asciiHost)) {
        out.shown = LinkHost::Shown::otherHost;
    }
    return out;
}

} // namespace quorvel
