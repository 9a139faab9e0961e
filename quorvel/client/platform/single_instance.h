#pragma once
// One running program per user: the first start listens on a local socket in the user's runtime folder (owner-only);
// a later start connects, hands over its command line (a mailto: link, or nothing) and exits, and the running
// program comes to the front and acts on it.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace quorvel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// Command lines longer than this are cut off unread: a hand-over is a link or two, never megabytes.
    static constexpr qsizetype kMaxHandOverBytes = 256 * 1024;

    /// `name` tells programs apart (tests use their own); the socket is `<runtime folder>/<name>.socket`.
    explicit SingleInstance(QString name = QStringLiteral("quorvel"), QObject *parent = nullptr);
    ~SingleInstance() override;

    /// Hands `arguments` to a running program and returns true when it took them (this process should exit).
    /// Otherwise starts listening and returns false: this process is the running one. A socket left by a program
    /// that crashed is replaced. Blocks for at most `timeoutMs` while talking to a running program.
    bool handOverOrListen(const QStringList &arguments, int timeoutMs = 3000);

    /// Whether this process is the one listening.
    bool isListening() const;
    /// The socket's path.
    QString socketPath() const;

signals:
    /// A later start handed over its command line (without the program's own name).
    void argumentsReceived(const QStringList &arguments);

private:
    bool handOver(const QStringList &arguments, int timeoutMs);
    bool listen();
    void accept();

    QString _name;
    QLocalServer *_server = nullptr;
};

} // namespace quorvel
