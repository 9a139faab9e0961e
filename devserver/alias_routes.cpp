// The addresses an account sends from: its aliases (adding and removing them) and the identities the composer
// offers.

#include "devserver/account_store.h"
#include "devserver/alias_store.h"
#include "devserver/routes.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace quorvel::devserver {

namespace {

// Takes the parts separately because the primary address has an account behind it and no
// AliasRecord.
QJsonObject aliasJson(const QString &id, const QString &address, const QString &localPart, const QString &domain)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("address"), address},
                       {QStringLiteral("localPart"), localPart},
                       {QStringLiteral("domain"), domain}};
}

// Leaves out accountId and isTeam: the GET route tells own and team aliases apart by the list they
// are put in.
QJsonObject aliasJson(const AliasRecord &alias)
{
    return aliasJson(alias.id, alias.address, alias.localPart, alias.domain);
}

} // namespace

// Adds an alias from the server side, reporting failures as DevServerError. Unlike the POST route
// it can make team aliases and does not check kAliasLimit, so an account may end up with more of
// its own aliases than the limit.
AliasRecord DevServer::addAlias(const QString &accountAddress, const QString &localPart, bool team)
{
    const std::optional<AccountRecord> account = _store->accounts().byAddress(normalizeAddress(accountAddress));
    if (!account) {
        throw DevServerError(QStringLiteral("There is no account %1.").arg(accountAddress));
    }
    AliasRecord alias;
    alias.id = ServerStore::newId();
    alias.accountId = account->id;
    // The local part is folded before the address is built, because byAddress expects lower case:
    // "Sales" is stored and looked up as "sales".
    alias.localPart = localPart.toLower();
    alias.domain = accountDomain(*account);
    alias.address = alias.localPart + QLatin1Char('@') + alias.domain;
    alias.isTeam = team;
    const QList<AliasRecord> existing = _store->aliases().byAddress(alias.address);
    for (const AliasRecord &other : existing) {
        // An address may be held twice only when both rows are team aliases of different accounts.
        // If A has the team alias sales, B may join it as a team alias, but a second one for A or
        // a private one for B is refused.
        if (other.accountId == account->id || !team || !other.isTeam) {
            throw DevServerError(QStringLiteral("%1 is already taken.").arg(alias.address));
        }
    }
    // The loop above sees only the aliases table, so a clash with an account's primary address
    // needs this separate lookup.
    if (_store->accounts().byAddress(alias.address)) {
        throw DevServerError(QStringLiteral("%1 is already taken.").arg(alias.address));
    }
    _store->aliases().insert(alias);
    return alias;
}

void DevServer::addAliasRoutes()
{
    addRoute("GET", "/api/mail/aliases", Access::session, [this](Context &c) {
        const AccountRecord &me = c.me();
        QJsonArray aliases;
        QJsonArray team;
        // The conditional yields a reference to one of the two arrays, so each alias lands in
        // exactly one list and keeps the store's order by address.
        for (const AliasRecord &alias : _store->aliases().ofAccount(me.id)) {
            (alias.isTeam ? team : aliases).append(aliasJson(alias));
        }
        const QString domain = accountDomain(me);
        // The id under "primary" is the account's own, not that of an alias row. "remaining" is
        // held at 0 because addAlias can take an account past the limit.
        return HttpReply::json({
            {QStringLiteral("primary"), aliasJson(me.id, me.address, me.address.section(QLatin1Char('@'), 0, 0), domain)},
            {QStringLiteral("aliases"), aliases},
            {QStringLiteral("teamAliases"), team},
            {QStringLiteral("limit"), kAliasLimit},
            {QStringLiteral("remaining"), std::max(0, kAliasLimit - int(aliases.size()))},
        });
    });

    addRoute("POST", "/api/mail/aliases", Access::session, [this](Context &c) {
        const QString localPart = requireString(c.request.jsonBody(), QStringLiteral("localPart"));
        // Upper case is refused here, not folded as in addAlias: "Sales" gets a 400.
        static const QRegularExpression shape(QStringLiteral("^[a-z0-9]{1,24}$"));
        if (!shape.match(localPart).hasMatch()) {
            throw HttpError(400, QStringLiteral("An alias is 1 to 24 lowercase letters and digits."));
        }
        // Team aliases do not use up the allowance: three own and two team aliases count as 3.
        qsizetype own = 0;
        for (const AliasRecord &alias : _store->aliases().ofAccount(c.me().id)) {
            own += alias.isTeam ? 0 : 1;
        }
        // The test runs before the new alias exists, hence >=: an account already at the limit may
        // not add one more.
        if (own >= kAliasLimit) {
            throw HttpError(403, QStringLiteral("You have reached the limit of %1 aliases.").arg(kAliasLimit));
        }
        // isTeam keeps its default of false, so an account cannot make a team alias through this
        // route.
        AliasRecord alias;
        alias.id = ServerStore::newId();
        alias.accountId = c.me().id;
        alias.localPart = localPart;
        alias.domain = accountDomain(c.me());
        alias.address = localPart + QLatin1Char('@') + alias.domain;
        if (addressTaken(alias.address)) {
            throw HttpError(409, QStringLiteral("The address %1 is already taken.").arg(alias.address));
        }
        _store->aliases().insert(alias);
        return HttpReply::json({{QStringLiteral("alias"), aliasJson(alias)}}, 201);
    });

    addRoute("DELETE", "/api/mail/aliases/{}", Access::session, [this](Context &c) {
        const auto alias = _store->aliases().byId(c.params[0]);
        // Another account's alias gets the same 404 as an unknown id, so the reply does not reveal
        // that the id exists. The team check comes after this one, so its 403 reaches only a
        // holder of the alias.
        if (!alias || alias->accountId != c.me().id) {
            throw HttpError(404, QStringLiteral("There is no such alias."));
        }
        if (alias->isTeam) {
            throw HttpError(403, QStringLiteral("Team aliases are managed by your team's administrator."));
        }
        _store->aliases().remove(alias->id);
        return HttpReply::noContent();
    });

    addRoute("GET", "/api/mail/identities", Access::session, [this](Context &c) {
        // The primary address goes in first, then the aliases in store order: own ones, then team
        // ones.
        QJsonArray identities{QJsonObject{{QStringLiteral("address"), c.me().address},
                                          {QStringLiteral("isPrimary"), true},
                                          {QStringLiteral("isTeam"), false}}};
        for (const AliasRecord &alias : _store->aliases().ofAccount(c.me().id)) {
            identities.append(QJsonObject{{QStringLiteral("address"), alias.address},
                                          {QStringLiteral("isPrimary"), false},
                                          {QStringLiteral("isTeam"), alias.isTeam}});
        }
        return HttpReply::json({{QStringLiteral("identities"), identities}});
    });
}

} // namespace quorvel::devserver
