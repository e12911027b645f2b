/*
 * AlertLog records each alert, keeping the newest kMaxEntries, and queues it for display in one
 * AlertView that it creates with the first alert. The view's dismissed signal calls showNext,
 * which presents the next queued alert or hides the window when none is left. AlertView is a
 * non-modal dialog whose "OK", Escape and close all emit dismissed instead of closing it
 * themselves. The static AlertView::show only forwards to a log.
 */
#include "AlertView.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcAlert, "quindle.alert", QtWarningMsg)

AlertLog::AlertLog(QObject* parent)
    : QObject(parent)
{}

AlertLog::~AlertLog()
{
    // The view may have a parent window and so not be owned by the log; the QPointer is null if
    // that parent already deleted it, and deleting null does nothing.
    delete m_view.data();
}

void AlertLog::record(const QString& title, const QString& message)
{
    m_entries.append({title, message});
    // Only the record is trimmed; m_total keeps counting every alert ever raised.
    if (m_entries.size() > kMaxEntries)
        m_entries.removeFirst();
    ++m_total;
    emit alertShown(title, message);
}

bool AlertLog::isShowing() const
{
    return m_view && m_view->isVisible();
}

void AlertLog::raise(const QString& title, const QString& message, QWidget* parent)
{
    record(title, message);
    if (!m_view) {
        // The first alert's parent is kept for every later alert.
        m_view = new AlertView(parent);
        connect(m_view, &AlertView::dismissed, this, &AlertLog::showNext);
    }
    m_waiting.push_back({title, message});
    // Example: with 100 already waiting, the 101st push drops the front entry.
    if (int(m_waiting.size()) > kMaxWaiting) {
        // The newest say the most about now; the oldest waiting one goes.
        m_waiting.pop_front();
        ++m_dropped;
        // Logs on the 1st, 1000th, 2000th and so on dropped alert, so a flood does not flood the
        // log too.
        if (m_dropped == 1 || m_dropped % 1000 == 0)
            qCWarning(lcAlert) << "too many alerts at once:" << m_dropped
                               << "dropped unseen so far";
    }
    if (!isShowing())
        showNext();
    else
        m_view->present(m_view->titleLabel()->text(), m_view->messageLabel()->text(),
                        waitingCount());
}

void AlertLog::showNext()
{
    if (m_waiting.empty()) {
        if (m_view)
            m_view->hide();
        return;
    }
    // Copied before pop_front, which would leave a reference to the front dangling.
    const Entry next = m_waiting.front();
    m_waiting.pop_front();
    m_view->present(next.title, next.message, waitingCount());
}

AlertView::AlertView(QWidget* parent)
    : QDialog(parent)
    , m_title(new QLabel(this))
    , m_message(new QLabel(this))
    , m_field(new QLineEdit(this))
    , m_waiting(new QLabel(this))
    , m_ok(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("alertView"));
    setModal(false);
    setWindowModality(Qt::NonModal);
    auto* layout = new QVBoxLayout(this);
    // The dialog takes the size of its content and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_title->setObjectName(QStringLiteral("alertTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    m_title->setFont(bold);
    m_title->setWordWrap(true);
    m_title->setFixedWidth(kMessageWidth);

    m_message->setObjectName(QStringLiteral("alertMessage"));
    m_message->setWordWrap(true);
    // Plain text, so a message from a server is never read as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setFixedWidth(kMessageWidth);

    // Inert: nothing reads it, it takes no focus and no typing, and it lies in the layout.
    m_field->setObjectName(QStringLiteral("alertField"));
    m_field->setFrame(false);
    m_field->setReadOnly(true);
    m_field->setFocusPolicy(Qt::NoFocus);
    m_field->setFixedSize(260, 25);
    m_field->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette flat = m_field->palette();
    flat.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(flat);

    m_waiting->setObjectName(QStringLiteral("alertWaiting"));
    QPalette grey = m_waiting->palette();
    grey.setColor(QPalette::WindowText, Qt::darkGray);
    m_waiting->setPalette(grey);

    m_ok->setObjectName(QStringLiteral("alertOk"));
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_ok, QDialogButtonBox::AcceptRole);

    layout->addWidget(m_title);
    layout->addWidget(m_field);
    layout->addWidget(m_message);
    layout->addWidget(m_waiting);
    layout->addWidget(buttons);
    // The button only emits dismissed; the window stays until showNext presents another alert or
    // hides it.
    connect(m_ok, &QPushButton::clicked, this, &AlertView::dismissed);
}

void AlertView::present(const QString& title, const QString& message, int waiting)
{
    setWindowTitle(title);
    m_title->setText(title);
    m_message->setText(message);
    m_waiting->setText(waiting > 0 ? QStringLiteral("%1 more waiting").arg(waiting) : QString());
    m_waiting->setVisible(waiting > 0);
    // Shown only when hidden, so successive alerts reuse the window where it is.
    if (!isVisible())
        QDialog::show();
    m_ok->setFocus();
}

void AlertView::closeEvent(QCloseEvent* event)
{
    // Closing the window is pressing "OK": the next alert, if any, takes its place once this
    // event is over. The close is accepted, so that quitting the application is never held up
    // by an alert.
    QDialog::closeEvent(event);
    QMetaObject::invokeMethod(this, &AlertView::dismissed, Qt::QueuedConnection);
}

void AlertView::keyPressEvent(QKeyEvent* event)
{
    // Escape would otherwise reject and hide the dialog with alerts still queued; emitting
    // dismissed advances the queue instead.
    if (event->key() == Qt::Key_Escape) {
        emit dismissed();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AlertView::show(const QString& title, const QString& message, QWidget* parent, AlertLog* log)
{
    Q_ASSERT(log);
    // Q_ASSERT does nothing in release builds, where a null log drops the alert.
    if (log)
        log->raise(title, message, parent);
}
