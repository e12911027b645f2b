/*
 * Tests the slider mapping: the 101-entry `ranges` table, calculateRange from a slider position to
 * metres, its whole-metre form, the range label, and clamping of positions outside 0..100. The
 * table test pins the knots and the rising order. The mapping rows pin values and labels between
 * the knots, and the last two test functions cover out-of-scale positions and label thresholds.
 */
#include "RangeMapping.h"

#include <QTest>

#include <limits>

class TestRangeMapping : public QObject {
    Q_OBJECT
private slots:
    void tableIsPiecewiseLinearAndRising()
    {
        // One entry per whole slider position 0..100.
        QCOMPARE(int(ranges.size()), 101);
        // These are the knots where the table's slope changes; for example, position 5 lies
        // half-way between 30 and 500, at 265, and the mapping rows expect 270.
        const std::pair<int, qint32> knots[] = {{0, 30},        {10, 500},      {30, 3000},
                                                {50, 50000},    {70, 5000000},  {90, 10000000},
                                                {95, 19113000}, {100, 19113000}};
        for (const auto& [position, step] : knots)
            QCOMPARE(ranges[position], step);
        // The table is only required to be non-decreasing, so the flat stretch from 95 to 100
        // passes.
        for (int p = 1; p < 101; ++p)
            QVERIFY2(ranges[p] >= ranges[p - 1], qPrintable(QString::number(p)));
    }

    void mapping_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("metres");
        QTest::addColumn<QString>("label");

        const QString infinity = QString::fromUtf8("\u221E");
        QTest::newRow("0") << 0.0 << 30.0 << QStringLiteral("30 m");
        QTest::newRow("1") << 1.0 << 80.0 << QStringLiteral("80 m");
        QTest::newRow("5: half rounds up") << 5.0 << 270.0 << QStringLiteral("270 m");
        QTest::newRow("10") << 10.0 << 500.0 << QStringLiteral("500 m");
        QTest::newRow("13") << 13.0 << 880.0 << QStringLiteral("880 m");
        // Fractional positions are truncated, not interpolated: 13.99 gives the same 880 m as 13.
        QTest::newRow("13.99 truncates") << 13.99 << 880.0 << QStringLiteral("880 m");
        // From 1000 m the label switches to whole kilometres, so 1100 m shows as 1 km.
        QTest::newRow("14") << 14.0 << 1000.0 << QStringLiteral("1 km");
        QTest::newRow("14.9 truncates") << 14.9 << 1000.0 << QStringLiteral("1 km");
        QTest::newRow("15") << 15.0 << 1100.0 << QStringLiteral("1 km");
        QTest::newRow("31: half rounds up") << 31.0 << 5400.0 << QStringLiteral("5 km");
        QTest::newRow("33") << 33.0 << 10000.0 << QStringLiteral("10 km");
        QTest::newRow("51") << 51.0 << 300000.0 << QStringLiteral("300 km");
        QTest::newRow("53") << 53.0 << 790000.0 << QStringLiteral("790 km");
        QTest::newRow("70") << 70.0 << 5000000.0 << QStringLiteral("5000 km");
        QTest::newRow("90") << 90.0 << 10000000.0 << QStringLiteral("10000 km");
        QTest::newRow("91") << 91.0 << 12000000.0 << QStringLiteral("12000 km");
        QTest::newRow("94") << 94.0 << 17000000.0 << QStringLiteral("17000 km");
        QTest::newRow("94.99") << 94.99 << 17000000.0 << QStringLiteral("17000 km");
        // Positions 95 to 100 map to 24000000 m and the infinity label, although the table holds
        // 19113000 there.
        for (int p = 95; p <= 100; ++p)
            QTest::addRow("%d", p) << double(p) << 24000000.0 << infinity;
    }
    void mapping()
    {
        QFETCH(double, position);
        QFETCH(double, metres);
        QFETCH(QString, label);
        QCOMPARE(calculateRange(position), metres);
        QCOMPARE(rangeLabelText(calculateRange(position)), label);
        // The whole-metre form must equal the metre value for every row.
        QCOMPARE(rangeInWholeMetres(position), qint64(metres));
    }

    // Positions outside the slider's scale are clamped into it; NaN counts as 0.
    void outsideTheScale_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("metres");

        constexpr double inf = std::numeric_limits<double>::infinity();
        // Below-scale positions, -inf and NaN give the first step, 30 m; above-scale ones give the
        // unlimited 24000000 m.
        QTest::newRow("-0.5") << -0.5 << 30.0;
        QTest::newRow("-1") << -1.0 << 30.0;
        QTest::newRow("-inf") << -inf << 30.0;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 30.0;
        QTest::newRow("100.5") << 100.5 << 24000000.0;
        QTest::newRow("101") << 101.0 << 24000000.0;
        QTest::newRow("1e300") << 1e300 << 24000000.0;
        QTest::newRow("+inf") << inf << 24000000.0;
    }
    void outsideTheScale()
    {
        QFETCH(double, position);
        QFETCH(double, metres);
        QCOMPARE(calculateRange(position), metres);
        const double clamped = clampSliderPosition(position);
        // Whatever the input, NaN and infinities included, the clamped position lands within
        // 0..100.
        QVERIFY(clamped >= 0.0 && clamped <= 100.0);
    }

    void labelBoundaries_data()
    {
        QTest::addColumn<double>("metres");
        QTest::addColumn<QString>("label");

        // 999 m stays in metres, and 1000 m is the first kilometre label.
        QTest::newRow("999 m") << 999.0 << QStringLiteral("999 m");
        QTest::newRow("1000 m") << 1000.0 << QStringLiteral("1 km");
        // 19112999 m shows as 19113 km, so kilometres are rounded, not truncated, while 19113000
        // and 24000000 both show infinity.
        QTest::newRow("just below unlimited") << 19112999.0 << QStringLiteral("19113 km");
        QTest::newRow("unlimited step") << 19113000.0 << QString::fromUtf8("\u221E");
        QTest::newRow("unlimited range") << 24000000.0 << QString::fromUtf8("\u221E");
    }
    void labelBoundaries()
    {
        QFETCH(double, metres);
        QFETCH(QString, label);
        QCOMPARE(rangeLabelText(metres), label);
    }
};

QTEST_GUILESS_MAIN(TestRangeMapping)
#include "tst_rangemapping.moc"
