#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

// Every alert the application has shown, in order, for scripts that watch the screen.
class AlertLog : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString title;
        QString message;
    };
    using QObject::QObject;

    const QList<Entry>& entries() const { return m_entries; }
    void record(const QString& title, const QString& message)
    {
        m_entries.append({title, message});
        emit alertShown(title, message);
    }

signals:
    void alertShown(const QString& title, const QString& message);

private:
    QList<Entry> m_entries;
};

// An alert with a title, a message and one "OK" button. It does not block: the application
// goes on while it is open, and it deletes itself when closed.
class AlertView {
public:
    // Shows the alert over parent (a top-level window when null) and records it in log.
    static QPointer<QMessageBox> show(const QString& title, const QString& message, QWidget* parent,
                                      AlertLog* log);
};
