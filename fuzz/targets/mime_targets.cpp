// Received mail comes from anyone: the whole message, and the address lists and encoded words of its header.
#include "fuzz/fuzz_targets.h"

#include "quorvel/mail_format/mime_parser.h"

namespace quorvel::fuzz {
namespace {

void runMessage(QByteArrayView input)
{
    const ParsedMessage message = parseMessage(input);
    // Reading the result back touches every string the parser built.
    qsizetype total = message.text.size() + message.html.size() + message.subject.size();
    for (const MailAttachment &attachment : message.attachments) {
        total += attachment.data.size() + attachment.filename.size();
    }
    (void)total;
}

void runAddresses(QByteArrayView input)
{
    // The first byte picks the character set the rest is read in; then the text goes through each header reader.
    static const QString charsets[] = {QStringLiteral("utf-8"), QStringLiteral("iso-8859-1"),
                                       QStringLiteral("us-ascii"), QStringLiteral("windows-1252")};
    const QString charset = input.isEmpty() ? charsets[0] : charsets[std::uint8_t(input[0]) % 4];
    const QString text = decodeText(input.isEmpty() ? input : input.sliced(1), charset);
    const QList<MailAddress> addresses = parseAddressList(text);
    for (const MailAddress &address : addresses) {
        // What the builder writes for a parsed address is read again when the message comes back.
        (void)parseAddressList(address.formatted());
        (void)address.display();
    }
    (void)decodeEncodedWords(text);
}

} // namespace

const FuzzTarget kMimeMessage{"mime_message", runMessage, nullptr};
const FuzzTarget kMimeAddresses{"mime_addresses", runAddresses, nullptr};

} // namespace quorvel::fuzz
