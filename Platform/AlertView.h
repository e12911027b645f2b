#pragma once

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>

class QLabel;
class QLineEdit;
class QPushButton;
class AlertView;

// The alerts of the application: a record of every alert raised, for scripts that watch the
// screen, and the queue of those still to be shown. One alert is visible at a time, in one
// window; the next appears when the user presses "OK". The waiting queue is bounded: when a
// server floods us, the oldest waiting alerts are dropped, counted and logged, so memory and the
// screen stay ours.
class AlertLog : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString title;
        QString message;
    };
    // Alerts kept in the record (the newest) and alerts waiting to be shown.
    static constexpr int kMaxEntries = 1000;
    static constexpr int kMaxWaiting = 100;

    explicit AlertLog(QObject* parent = nullptr);
    ~AlertLog() override;

    // The newest alerts raised, oldest first, at most kMaxEntries of them.
    const QList<Entry>& entries() const { return m_entries; }
    qint64 totalCount() const { return m_total; }
    void record(const QString& title, const QString& message);

    // Records the alert and shows it now, or after those before it. parent is the window the
    // alert belongs to; the first alert's decides for all.
    void raise(const QString& title, const QString& message, QWidget* parent);

    // The window that shows the current alert; null before the first.
    AlertView* view() const { return m_view; }
    bool isShowing() const;
    int waitingCount() const { return int(m_waiting.size()); }
    qint64 droppedCount() const { return m_dropped; }

signals:
    void alertShown(const QString& title, const QString& message);

private:
    void showNext();

    QList<Entry> m_entries;
    qint64 m_total = 0;
    std::deque<Entry> m_waiting;
    qint64 m_dropped = 0;
    QPointer<AlertView> m_view;
};

// The window of one alert: its title, the whole message wrapped to a readable width, and one
// "OK" button. The empty, borderless text field of the handheld's alert layout is kept, inert,
// in the layout, where it covers nothing (on the handheld it lay over the button).
class AlertView : public QDialog {
    Q_OBJECT
public:
    explicit AlertView(QWidget* parent = nullptr);

    void present(const QString& title, const QString& message, int waiting);

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QLineEdit* field() const { return m_field; }
    QPushButton* okButton() const { return m_ok; }
    QLabel* waitingLabel() const { return m_waiting; }

    // Records and queues an alert in log (which must be given), shown over parent.
    static void show(const QString& title, const QString& message, QWidget* parent, AlertLog* log);

    static constexpr int kMessageWidth = 340;

signals:
    // "OK" was pressed or the window was closed.
    void dismissed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_message;
    QLineEdit* m_field;
    QLabel* m_waiting;
    QPushButton* m_ok;
};
