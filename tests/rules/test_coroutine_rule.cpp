// GCC destroys a capturing lambda or an aggregate built inside a `co_await` operand twice (clang does not), so the
// project's rule is to name the task first: `auto task = f([x] {...}); co_await task;`. This shows the fault on
// the compiler in use and checks that no operand in the sources builds such a temporary.

#include <qcoro/qcorotask.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

int alive = 0; // objects of Counted constructed and not yet destroyed

struct Counted {
    Counted() { ++alive; }
    Counted(const Counted &) { ++alive; }
    ~Counted() { --alive; }
};

template <typename Work>
QCoro::Task<int> runWork(Work work)
{
    co_return work();
}

QCoro::Task<void> awaitTemporary()
{
    Counted counted;
    co_await runWork([counted] { return 1; });
}

QCoro::Task<void> awaitNamed()
{
    Counted counted;
    auto task = runWork([counted] { return 1; });
    co_await task;
}

/// `co_await` operands in `text` that build a lambda or a braced temporary, as "line: operand".
QStringList temporariesInAwaits(const QString &text)
{
    static const QRegularExpression lineComment(QStringLiteral("//[^\n]*"));
    static const QRegularExpression lambda(QStringLiteral(R"((^|[(,=\s])\[[^\[\]]*\]\s*(\(|\{|mutable))"));
    const QString code = QString(text).replace(lineComment, QString());
    QStringList found;
    for (qsizetype at = code.indexOf(QLatin1String("co_await ")); at >= 0;
         at = code.indexOf(QLatin1String("co_await "), at + 1)) {
        qsizetype end = at + 9;
        for (int depth = 0; end < code.size(); ++end) {
            const QChar c = code.at(end);
            if (c == u'(' || c == u'[' || c == u'{') ++depth;
            if (c == u')' || c == u']' || c == u'}') --depth;
            if (depth < 0 || (depth == 0 && c == u';')) break;
        }
        const QString operand = code.mid(at + 9, end - at - 9);
        if (operand.contains(u'{') || operand.contains(lambda)) {
            found << QStringLiteral("%1: co_await %2").arg(code.left(at).count(u'\n') + 1).arg(operand.simplified());
        }
    }
    return found;
}

} // namespace

class CoroutineRuleTest : public QObject {
    Q_OBJECT

private slots:
    void compilerDestroysAwaitTemporariesOnce()
    {
        alive = 0;
        awaitNamed();
        QCOMPARE(alive, 0);
        alive = 0;
        awaitTemporary();
#if defined(__GNUC__) && !defined(__clang__)
        // When this passes, the compiler is mended and the rule may go.
        QEXPECT_FAIL("", "GCC destroys the lambda of a co_await operand twice: name the task first", Abort);
#endif
        QCOMPARE(alive, 0);
    }

    void scannerFindsTemporaries_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("found");
        QTest::newRow("named task") << "auto task = onWorker([x] { return x; });\nco_await task;" << 0;
        QTest::newRow("lambda in the operand") << "co_await onWorker([x] { return x; });" << 1;
        QTest::newRow("aggregate in the operand") << "co_await send({.to = x});" << 1;
        QTest::newRow("index is no lambda") << "co_await fetch(ids[0], [](int) {});\nco_await fetch(ids[1]);" << 1;
        QTest::newRow("comment") << "// co_await onWorker([x] { return x; });" << 0;
    }

    void scannerFindsTemporaries()
    {
        QFETCH(QString, code);
        QFETCH(int, found);
        QCOMPARE(temporariesInAwaits(code).size(), found);
    }

    void sourcesNameTheirTasks()
    {
        QStringList found;
        int files = 0;
        for (const char *folder : {"quorvel_base", "quorvel_crypto", "vorn_ui", "vorn_visual_code", "quorvel", "devserver",
                                   "tools", "tests", "bench", "fuzz"}) {
            QDirIterator it(QStringLiteral(QUORVEL_SOURCE_DIR "/") + QLatin1String(folder),
                            {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (path.endsWith(QLatin1String("test_coroutine_rule.cpp"))) continue; // shows the fault on purpose
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                ++files;
                for (const QString &hit : temporariesInAwaits(QString::fromUtf8(file.readAll()))) {
                    found << path.mid(qstrlen(QUORVEL_SOURCE_DIR) + 1) + QLatin1Char(':') + hit;
                }
            }
        }
        QVERIFY(files > 300);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(CoroutineRuleTest)
#include "test_coroutine_rule.moc"
