#pragma once
// The folder rail: the application's name, "Write", quick login, the folders with their unread counts, the
// Outgoing view with the queue's count, the storage used, and the account's settings.

#include "quorvel/client/controllers/session_controller.h"
#include "quorvel/client/models/mail_models.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

namespace vorn::ui {
class VornText;
}

namespace quorvel {

class WriteButton;

/// What the rail shows.
struct FolderRailState {
    MailFolder folder = MailFolder::inbox;
    QList<FolderCount> counts;
    std::optional<QuotaUsage> quota;
    std::optional<Account> account;
    bool showingOutgoing = false;
    qint64 outgoingCount = 0;
};

/// The unread count the rail shows for a folder: that of its first count, 0 without one.
qint64 railBadge(const QList<FolderCount> &counts, MailFolder folder);

/// A folder or the Outgoing view: icon, label (bold and accented when selected), the count in a pill when above 0.
class RailTile : public QAbstractButton {
    Q_OBJECT
public:
    RailTile(const QString &icon, const QString &label, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    void setBadge(qint64 count);
    qint64 badge() const { return _badge; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _icon;
    bool _selected = false;
    qint64 _badge = 0;
};

/// Opens the approval of a browser's sign-in.
class QuickLoginTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit QuickLoginTile(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

/// The settings entry: a gear, the account's name (or "Settings") and its address.
class SettingsTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsTile(QWidget *parent = nullptr);
    void setAccount(const std::optional<Account> &account);
    QString title() const { return _title; }
    QString subtitle() const { return _subtitle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _title;
    QString _subtitle;
};

class FolderRail : public QWidget {
    Q_OBJECT
public:
    explicit FolderRail(QWidget *parent = nullptr);
    /// Starts decoding the rail's pictures on a worker, for a mailbox about to be shown.
    static void preparePictures(double devicePixelRatio);

    void setState(const FolderRailState &state);

    // What a user finds in the rail.
    WriteButton *writeButton() const { return _write; }
    QuickLoginTile *quickLoginTile() const { return _quickLogin; }
    RailTile *folderTile(MailFolder folder) const { return _folders.at(int(folder)); }
    RailTile *outgoingTile() const { return _outgoing; }
    QWidget *quotaBlock() const { return _quota; }
    QString quotaLine() const;
    double quotaFraction() const { return _fraction; }
    SettingsTile *settingsTile() const { return _settings; }

signals:
    void folderSelected(MailFolder folder);
    void writeRequested();
    void settingsRequested();
    void quickLoginRequested();
    void outgoingRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WriteButton *_write;
    QuickLoginTile *_quickLogin;
    QList<RailTile *> _folders;
    RailTile *_outgoing;
    QWidget *_quota;
    QWidget *_quotaBar;
    vorn::ui::VornText *_quotaText;
    double _fraction = 0;
    SettingsTile *_settings;
};

} // namespace quorvel
