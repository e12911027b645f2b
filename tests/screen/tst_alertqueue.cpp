// Alerts: one window shows them one after another, whole and readable, with "OK" uncovered; a
// flood is held to a bounded queue; the record lists what was raised.
#include "AlertView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

namespace {
const QString kLong = QStringLiteral(
    "The server restarts at noon today. Save what you are doing; every conversation will "
    "be back within a minute or two, and nothing you sent before will be lost. Thank you.");

// The widget a click at the centre of w would reach, in w's window.
QWidget* hitAtCentre(QWidget* w)
{
    QWidget* window = w->window();
    return window->childAt(w->mapTo(window, w->rect().center()));
}
} // namespace

class TestAlertQueue : public QObject {
    Q_OBJECT
private slots:
    void alertIsWholeAndOkIsUncovered()
    {
        QWidget main;
        main.resize(320, 480);
        main.show();
        AlertLog log;
        log.raise(QStringLiteral("Tolvan Message"), kLong, &main);
        AlertView* view = log.view();
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view));

        QCOMPARE(view->windowTitle(), QStringLiteral("Tolvan Message"));
        QCOMPARE(view->titleLabel()->text(), QStringLiteral("Tolvan Message"));
        QCOMPARE(view->messageLabel()->text(), kLong);
        // Wrapped to a readable width, not one line as wide as the message.
        QVERIFY(view->width() <= AlertView::kMessageWidth + 60);
        QVERIFY(view->messageLabel()->height() >= 3 * view->messageLabel()->fontMetrics().height());
        QVERIFY(view->messageLabel()->fontMetrics().horizontalAdvance(kLong) > view->width());

        // The handheld's empty field is kept but lies over nothing.
        const QRect field(view->field()->mapTo(view, QPoint()), view->field()->size());
        for (QWidget* other :
             {static_cast<QWidget*>(view->okButton()), static_cast<QWidget*>(view->messageLabel()),
              static_cast<QWidget*>(view->titleLabel())}) {
            const QRect r(other->mapTo(view, QPoint()), other->size());
            QVERIFY2(!field.intersects(r), qPrintable(other->objectName()));
        }
        QVERIFY(view->okButton()->isVisible());
        QCOMPARE(hitAtCentre(view->okButton()), view->okButton());
        QVERIFY(view->field()->isReadOnly());
        QCOMPARE(view->field()->focusPolicy(), Qt::NoFocus);

        // A grab shows the button where it is: its text is drawn there, nothing lies over it.
        const QImage shot = view->grab().toImage();
        const QRect ok(view->okButton()->mapTo(view, QPoint()), view->okButton()->size());
        QVERIFY(shot.rect().contains(ok));
        QCOMPARE(shot.copy(ok), view->okButton()->grab().toImage().convertToFormat(shot.format()));

        QTest::mouseClick(view->okButton(), Qt::LeftButton);
        QTRY_VERIFY(!view->isVisible());
        QVERIFY(!log.isShowing());
    }

    void alertsFollowOneAnotherInOnePlace()
    {
        AlertLog log;
        const QStringList texts{QStringLiteral("one"), QStringLiteral("two"),
                                QStringLiteral("three")};
        for (const QString& t : texts)
            log.raise(QStringLiteral("Tolvan Message"), t, nullptr);
        AlertView* view = log.view();
        QCOMPARE(log.entries().size(), 3); // every alert is recorded when raised
        int windows = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            windows += qobject_cast<AlertView*>(w) && w->isVisible() ? 1 : 0;
        QCOMPARE(windows, 1);
        for (const QString& t : texts) {
            QVERIFY(view->isVisible());
            QCOMPARE(view->messageLabel()->text(), t);
            QCOMPARE(view == log.view(), true);
            QTest::mouseClick(view->okButton(), Qt::LeftButton);
        }
        QTRY_VERIFY(!view->isVisible());
        QCOMPARE(log.waitingCount(), 0);
    }

    void closingTheWindowShowsTheNext()
    {
        AlertLog log;
        log.raise(QStringLiteral("A"), QStringLiteral("first"), nullptr);
        log.raise(QStringLiteral("B"), QStringLiteral("second"), nullptr);
        QCOMPARE(log.view()->waitingLabel()->text(), QStringLiteral("1 more waiting"));
        QVERIFY(log.view()->close());
        QTRY_COMPARE(log.view()->messageLabel()->text(), QStringLiteral("second"));
        QTRY_VERIFY(log.view()->isVisible());
        QTest::keyClick(log.view(), Qt::Key_Escape);
        QTRY_VERIFY(!log.view()->isVisible());
    }

    void floodIsBounded()
    {
        AlertLog log;
        const int raised = AlertLog::kMaxEntries + 500;
        for (int i = 0; i < raised; ++i)
            log.raise(QStringLiteral("Tolvan Message"), QStringLiteral("message %1").arg(i),
                      nullptr);
        // One visible, a bounded queue behind it, the rest counted.
        QCOMPARE(log.waitingCount(), AlertLog::kMaxWaiting);
        QCOMPARE(log.droppedCount(), qint64(raised - 1 - AlertLog::kMaxWaiting));
        QCOMPARE(log.totalCount(), qint64(raised));
        QCOMPARE(log.entries().size(), AlertLog::kMaxEntries);
        QCOMPARE(log.entries().last().message, QStringLiteral("message %1").arg(raised - 1));
        // The first is on screen; the newest wait behind it, the oldest waiting ones went.
        QCOMPARE(log.view()->messageLabel()->text(), QStringLiteral("message 0"));
        QTest::mouseClick(log.view()->okButton(), Qt::LeftButton);
        QCOMPARE(log.view()->messageLabel()->text(),
                 QStringLiteral("message %1").arg(raised - AlertLog::kMaxWaiting));
        int windows = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            windows += qobject_cast<AlertView*>(w) ? 1 : 0;
        QCOMPARE(windows, 1);
    }
};

QTEST_MAIN(TestAlertQueue)
#include "tst_alertqueue.moc"
