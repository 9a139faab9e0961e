// The folders are layers and an include is an arrow between them: every arrow must point down, as the table below
// says. The libraries' include roots already stop most wrong arrows at compile time; this also covers the layers
// inside the client library and headers that nothing compiles on its own.

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <utility>
#include <vector>

namespace {

// Each layer with the folder it is and the layers directly below it that it may include; it may also include
// whatever those may, and itself.
struct Layer {
    const char *name;
    const char *folder;
    std::vector<const char *> below;
};

const std::vector<Layer> &layers()
{
    static const std::vector<Layer> table = {
        {"base", "quorvel_base/", {}},
        {"crypto", "quorvel_crypto/", {"base"}},
        {"visual code", "vorn_visual_code/", {}},
        {"visual kit", "vorn_ui/", {"base"}},
        {"mail format", "quorvel/mail_format/", {"crypto"}},
        {"client platform", "quorvel/client/platform/", {"crypto"}},
        {"client models", "quorvel/client/models/", {"mail format"}},
        {"client store", "quorvel/client/store/", {"client models", "client platform"}},
        {"client net", "quorvel/client/net/", {"crypto"}},
        {"client services", "quorvel/client/services/", {"client store", "client net", "visual code"}},
        {"client controllers", "quorvel/client/controllers/", {"client services"}},
        {"client", "quorvel/client/", {"client controllers"}},
        {"video", "quorvel/video/", {}},
        {"ui components", "quorvel/ui/components/", {"client", "video", "visual kit"}},
        {"ui screens", "quorvel/ui/screens/", {"ui components"}},
        {"ui main", "quorvel/ui/main/", {"ui screens"}},
        {"devserver", "devserver/", {"mail format", "visual code"}},
        {"tools", "tools/", {"client"}},
    };
    return table;
}

/// The layer a path in the repository belongs to: the one with the longest folder that holds it, or null.
const Layer *layerOf(const QString &path)
{
    const Layer *found = nullptr;
    for (const Layer &layer : layers()) {
        const auto folder = QLatin1String(layer.folder);
        if (path.startsWith(folder) && (found == nullptr || folder.size() > qsizetype(qstrlen(found->folder)))) {
            found = &layer;
        }
    }
    return found;
}

/// For each layer, every layer it may include (itself and all below, followed down).
QHash<QString, QSet<QString>> reachable()
{
    QHash<QString, const Layer *> byName;
    for (const Layer &layer : layers()) {
        byName.insert(QLatin1String(layer.name), &layer);
    }
    QHash<QString, QSet<QString>> result;
    for (const Layer &layer : layers()) {
        QSet<QString> seen;
        std::vector<const Layer *> pending = {&layer};
        while (!pending.empty()) {
            const Layer *next = pending.back();
            pending.pop_back();
            if (seen.contains(QLatin1String(next->name))) continue;
            seen.insert(QLatin1String(next->name));
            for (const char *name : next->below) {
                pending.push_back(byName.value(QLatin1String(name)));
            }
        }
        result.insert(QLatin1String(layer.name), seen);
    }
    return result;
}

struct Include {
    QString file;
    QString target;
};

/// Every `#include "..."` of a project header (one naming a path with a folder) in the layered folders.
std::vector<Include> projectIncludes(const QString &root)
{
    static const QRegularExpression includeLine(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+/[^"]+)")re"),
                                                QRegularExpression::MultilineOption);
    std::vector<Include> result;
    for (const Layer &layer : layers()) {
        const QString folder = root + QLatin1Char('/') + QLatin1String(layer.folder);
        QDirIterator it(folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("*.h.in")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(root.size() + 1);
            if (layerOf(relative) != &layer) continue; // a deeper layer's file, read under that layer
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto match = includeLine.globalMatch(text); match.hasNext();) {
                result.push_back({relative, match.next().captured(1)});
            }
        }
    }
    return result;
}

/// The arrows of `includes` that the table does not allow, one line each.
QStringList wrongArrows(const std::vector<Include> &includes)
{
    const auto allowed = reachable();
    QStringList wrong;
    for (const Include &include : includes) {
        const Layer *from = layerOf(include.file);
        const Layer *to = layerOf(include.target);
        if (from == nullptr || to == nullptr) continue; // tests, generated headers, libraries outside the project
        if (!allowed.value(QLatin1String(from->name)).contains(QLatin1String(to->name))) {
            wrong << QStringLiteral("%1 includes %2: %3 may not include %4")
                         .arg(include.file, include.target, QLatin1String(from->name), QLatin1String(to->name));
        }
    }
    return wrong;
}

} // namespace

class LayeringTest : public QObject {
    Q_OBJECT

private slots:
    void everyIncludePointsDown()
    {
        const auto includes = projectIncludes(QStringLiteral(QUORVEL_SOURCE_DIR));
        QVERIFY2(includes.size() > 500, "the sources were not found");
        const QStringList wrong = wrongArrows(includes);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    void wrongArrowsAreNamed_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("screen from a service") << "quorvel/client/services/mail_repository.cpp"
                                               << "quorvel/ui/screens/message_screen.h" << false;
        QTest::newRow("screen from the mail format") << "quorvel/mail_format/mime_parser.cpp"
                                                     << "quorvel/ui/screens/message_screen.h" << false;
        QTest::newRow("controller from a service") << "quorvel/client/services/outgoing_queue.h"
                                                   << "quorvel/client/controllers/mailbox_controller.h" << false;
        QTest::newRow("client from the devserver") << "devserver/delivery.cpp"
                                                   << "quorvel/client/store/local_db.h" << false;
        QTest::newRow("store from a controller") << "quorvel/client/controllers/session_controller.cpp"
                                                 << "quorvel/client/store/vault.h" << true;
        QTest::newRow("base from a screen") << "quorvel/ui/screens/settings_screen.cpp" << "quorvel_base/version.h"
                                            << true;
    }

    void wrongArrowsAreNamed()
    {
        QFETCH(QString, file);
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        const QStringList wrong = wrongArrows({{file, target}});
        QCOMPARE(wrong.isEmpty(), allowed);
        if (!allowed) {
            QVERIFY2(wrong.first().startsWith(file + QStringLiteral(" includes ") + target), qPrintable(wrong.first()));
        }
    }
};

QTEST_GUILESS_MAIN(LayeringTest)
#include "test_layering.moc"
