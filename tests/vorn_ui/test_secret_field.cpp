// A secret field leaves no buffer of its text unzeroed: each buffer the line edit used while the secret was typed,
// edited, pasted over or cleared is zeroed before it is freed. The field's test hook reports each buffer it zeroed
// while it is still allocated; the test reads its bytes there and keeps only their addresses.

#include "vorn_ui/src/secret_field.h"

#include <QApplication>
#include <QtTest>

#include <set>

using vorn::ui::SecretField;

namespace {

// What the hook saw: the buffers zeroed, and whether each was all zeros when it was reported.
struct Wipes {
    std::set<const void *> buffers;
    int nonZero = 0;

    SecretField::WipeObserver observer()
    {
        return [this](const char16_t *buffer, qsizetype capacity) {
            buffers.insert(buffer);
            for (qsizetype i = 0; i < capacity; ++i) {
                if (buffer[i] != 0) {
                    ++nonZero;
                    break;
                }
            }
        };
    }
};

} // namespace

class SecretFieldTest : public QObject {
    Q_OBJECT

private slots:
    void everyBufferIsZeroedBeforeItIsFreed_data()
    {
        QTest::addColumn<bool>("password");
        QTest::addColumn<QString>("how"); // how the secret ends: cleared by wipe(), by clear(), or the field deleted
        QTest::newRow("typed, shown, wiped") << false << QStringLiteral("wipe");
        QTest::newRow("typed, hidden, wiped") << true << QStringLiteral("wipe");
        QTest::newRow("typed, hidden, cleared") << true << QStringLiteral("clear");
        QTest::newRow("typed, hidden, field deleted") << true << QStringLiteral("delete");
    }

    void everyBufferIsZeroedBeforeItIsFreed()
    {
        QFETCH(bool, password);
        QFETCH(QString, how);
        Wipes wipes;
        auto field = std::make_unique<SecretField>();
        field->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
        field->setWipeObserverForTesting(wipes.observer());
        field->show();

        // Every buffer the edit's text lived in, noted while it is in use.
        std::set<const void *> used;
        const auto note = [&] {
            const QString text = field->text();
            if (text.capacity() > 0) {
                used.insert(text.constData());
            }
        };
        const QString secret = QStringLiteral("correct horse battery staple, long enough to grow the buffer");
        for (const QChar c : secret) {
            QTest::keyClick(field.get(), c.toLatin1());
            note();
        }
        QCOMPARE(field->text(), secret);
        QTest::keyClick(field.get(), Qt::Key_Backspace); // an edit that shortens
        note();
        field->setText(secret + QStringLiteral("!")); // replaced whole, as a paste over it would
        note();
        QVERIFY(used.size() > 1);

        if (how == QStringLiteral("wipe")) {
            field->wipe();
            QVERIFY(field->text().isEmpty());
        } else if (how == QStringLiteral("clear")) {
            field->clear();
            field->wipe();
        } else {
            SecretField *raw = field.release();
            raw->setWipeObserverForTesting(wipes.observer());
            delete raw;
        }
        QCOMPARE(wipes.nonZero, 0);
        for (const void *buffer : used) {
            QVERIFY2(wipes.buffers.count(buffer) == 1, "a buffer of the text was freed without being zeroed");
        }
    }
};

QTEST_MAIN(SecretFieldTest)
#include "test_secret_field.moc"
