/*
 * Checks how byte counts turn into short text, in steps of 1024 with one decimal below ten units
 * and none from ten up. Bytes never take a decimal here.
 */
#include "quorvel/ui/components/format_bytes.h"

#include <QTest>

using namespace Qt::StringLiterals;

class FormatBytesTest : public QObject {
    Q_OBJECT

private slots:
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"0 B"_s;
        QTest::newRow("largest byte count") << qint64(1023) << u"1023 B"_s;
        QTest::newRow("one kilobyte") << qint64(1024) << u"1.0 KB"_s;
        QTest::newRow("one and a half") << qint64(1536) << u"1.5 KB"_s;
        QTest::newRow("ten: no decimal") << qint64(10240) << u"10 KB"_s;
        // 10239 / 1024 is 9.999, still below ten, so the decimal stays and rounding gives 10.0:
        // the format is chosen before rounding.
        QTest::newRow("just under ten rounds up") << qint64(10239) << u"10.0 KB"_s;
        // The unit is also chosen before rounding: 1023.999 KB prints as 1024 KB, not 1.0 MB.
        QTest::newRow("just under a megabyte") << qint64(1024 * 1024 - 1) << u"1024 KB"_s;
        // 300 KB is 0.293 MB, so 5.293 rounds to 5.3.
        QTest::newRow("megabytes") << qint64(5) * 1024 * 1024 + 300 * 1024 << u"5.3 MB"_s;
        QTest::newRow("gigabytes") << qint64(25) * 1024 * 1024 * 1024 << u"25 GB"_s;
        QTest::newRow("terabytes stay terabytes") << qint64(2048) * 1024 * 1024 * 1024 * 1024 << u"2048 TB"_s;
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(quorvel::formatBytes(bytes), text);
    }
};

QTEST_GUILESS_MAIN(FormatBytesTest)
#include "format_bytes_test.moc"
