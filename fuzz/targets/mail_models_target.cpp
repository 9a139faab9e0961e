// Everything the service answers is read by the mail model's JSON readers. A reader may refuse a value with
// FormatError; anything else (another exception, a crash) is a finding. A header read from the wire is written
// into the local store and sealed as text, so writing it and reading it back must give the same header.
#include "fuzz/fuzz_targets.h"

#include "quorvel/client/models/account.h"
#include "quorvel/client/models/mail_models.h"
#include "quorvel_crypto/src/errors.h"

#include <QJsonDocument>

#include <cstdio>
#include <cstdlib>

namespace quorvel::fuzz {
namespace {

// Ends the process with abort(), so the fuzzer keeps the input as a finding; `what` names the
// writer whose output read back differently.
[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "mail model round trip changed the value: %s\n", what);
    std::abort();
}

// Runs one reader and swallows FormatError alone; any other exception leaves the target and counts
// as a finding. Each reader gets its own call, so one that refuses the object does not keep the
// next from seeing it.
template <typename Reader>
void refusedOrRead(Reader &&read)
{
    try {
        read();
    } catch (const FormatError &) {
    }
}

// Hands the same object to every reader below, whatever reply it came from, so a reader also meets
// objects shaped for another one.
void readObject(const QJsonObject &json)
{
    refusedOrRead([&] {
        const MessageHeader header = MessageHeader::fromJson(json);
        if (MessageHeader::fromJson(header.toJson()) != header) {
            broken("MessageHeader::toJson");
        }
        // The text form goes through the JSON parser again. isObject() is asked first because
        // object() on a document that failed to parse yields an empty object, not an error.
        const QJsonDocument stored = QJsonDocument::fromJson(header.toJsonText());
        if (!stored.isObject() || MessageHeader::fromJson(stored.object()) != header) {
            broken("MessageHeader::toJsonText");
        }
    });
    refusedOrRead([&] { (void)MailEnvelope::fromJson(json).copyWith(MessageFlags::fromJson(json)); });
    refusedOrRead([&] {
        const MessageFlags flags = MessageFlags::fromJson(json);
        if (MessageFlags::fromJson(QJsonDocument::fromJson(flags.toJsonText()).object()) != flags) {
            broken("MessageFlags::toJsonText");
        }
    });
    refusedOrRead([&] {
        const AuthResults results = AuthResults::fromJson(json);
        if (AuthResults::fromJson(QJsonDocument::fromJson(results.toJsonText()).object()) != results) {
            broken("AuthResults::toJsonText");
        }
    });
    refusedOrRead([&] {
        const AttachmentInfo info = AttachmentInfo::fromJson(json);
        if (AttachmentInfo::fromJson(info.toJson()) != info) {
            broken("AttachmentInfo::toJson");
        }
    });
    refusedOrRead([&] { (void)FolderCount::fromJson(json); });
    // fraction() is called as well, so its arithmetic meets whatever figures the reader let
    // through.
    refusedOrRead([&] { (void)QuotaUsage::fromJson(json).fraction(); });
    refusedOrRead([&] {
        const MailAlias alias = MailAlias::fromJson(json);
        if (MailAlias::fromJson(alias.toJson()) != alias) {
            broken("MailAlias::toJson");
        }
    });
    refusedOrRead([&] { (void)AliasBook::fromJson(json); });
    refusedOrRead([&] { (void)SendingIdentity::fromJson(json); });
    refusedOrRead([&] {
        // The JSON plays the upload's reply; the attachment beside it is fixed, so only the reply
        // varies between runs.
        const OutgoingAttachment uploaded{QStringLiteral("report.pdf"), QStringLiteral("application/pdf"),
                                          QByteArray(3, 'x')};
        (void)largeAttachmentRefFromUpload(json, uploaded);
    });
    refusedOrRead([&] {
        const Account account = Account::fromJson(json);
        if (Account::fromJson(account.toJson()) != account) {
            broken("Account::toJson");
        }
    });
}

void runMailModels(QByteArrayView input)
{
    // Input that is not JSON gives a null document: isArray() is false and object() is empty, so
    // the readers still run once on an empty object and the loop over its members does nothing.
    const QJsonDocument document = QJsonDocument::fromJson(input.toByteArray());
    if (document.isArray()) {
        refusedOrRead([&] { (void)SendingIdentity::listFromJson(document.array()); });
        for (const QJsonValue &element : document.array()) {
            if (element.isObject()) {
                readObject(element.toObject());
            }
        }
        return;
    }
    const QJsonObject json = document.object();
    // The outer object is read first, then its members. For {"messages": [{"id": 1}]} readObject
    // runs twice, on the whole and on the element; objects nested deeper get no call of their own.
    readObject(json);
    // Replies wrap their values: {"user": {...}}, {"folders": [...], "quota": {...}}, {"messages": [...]}.
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (it->isObject()) {
            readObject(it->toObject());
        } else if (it->isArray()) {
            for (const QJsonValue &element : it->toArray()) {
                if (element.isObject()) {
                    readObject(element.toObject());
                }
            }
        } else if (it->isString()) {
            (void)MailFolder::fromWire(it->toString()).label();
        }
    }
}

} // namespace

const FuzzTarget kMailModels{"mail_models", runMailModels, nullptr};

} // namespace quorvel::fuzz
