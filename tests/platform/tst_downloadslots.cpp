#include "DownloadSlots.h"

#include <QTest>

#include <memory>
#include <vector>

class TestDownloadSlots : public QObject {
    Q_OBJECT
private slots:
    void fewRunTheRestWaitTheOldestWaitingDrop()
    {
        DownloadSlots slots_(2, 3);
        std::vector<std::unique_ptr<QObject>> owners;
        QStringList events;
        for (int i = 0; i < 7; ++i) {
            owners.push_back(std::make_unique<QObject>());
            slots_.request(
                owners.back().get(), [&events, i] { events << QStringLiteral("start %1").arg(i); },
                [&events, i] { events << QStringLiteral("drop %1").arg(i); });
        }
        // Two run, three wait; the two oldest waiting were pushed out by newer ones.
        QCOMPARE(events, (QStringList{QStringLiteral("start 0"), QStringLiteral("start 1"),
                                      QStringLiteral("drop 2"), QStringLiteral("drop 3")}));
        QCOMPARE(slots_.running(), 2);
        QCOMPARE(slots_.waiting(), 3);
        QCOMPARE(slots_.droppedCount(), 2);

        events.clear();
        slots_.release(owners[0].get());
        owners[1].reset(); // an owner that goes frees its slot too
        QCOMPARE(events, (QStringList{QStringLiteral("start 4"), QStringLiteral("start 5")}));
        // A waiting owner that goes is skipped.
        owners[6].reset();
        slots_.release(owners[4].get());
        QCOMPARE(slots_.running(), 1);
        QCOMPARE(slots_.waiting(), 0);
        // Releasing twice, or what never asked, changes nothing.
        slots_.release(owners[4].get());
        slots_.release(owners[0].get());
        QCOMPARE(slots_.running(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDownloadSlots)
#include "tst_downloadslots.moc"
