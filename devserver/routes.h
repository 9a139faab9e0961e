#pragma once
// The route table of DevServer, shared by the files that register routes.

#include "devserver/dev_server.h"

#include <optional>

namespace quorvel::devserver {

struct DevServer::Route {
    QByteArray method;
    QStringList pattern; // literal segments, and "{}" for a parameter
    Access access;
    bool upload; // a large-attachment upload: its body may be large
    std::function<HttpReply(Context &)> handler;

    /// The parameters when `segments` fit the pattern.
    std::optional<QStringList> match(const QStringList &segments) const
    {
        if (segments.size() != pattern.size()) {
            return std::nullopt;
        }
        QStringList params;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == QLatin1String("{}")) {
                params << segments[i];
            } else if (pattern[i] != segments[i]) {
                return std::nullopt;
            }
        }
        return params;
    }
};

struct DevServer::Context {
    const HttpRequest &request;
    QStringList params;
    std::optional<AccountRecord> account; // set for routes that need a session
    QString token;
    TokenRecord tokenRecord;

    const AccountRecord &me() const { return *account; }
};

} // namespace quorvel::devserver
