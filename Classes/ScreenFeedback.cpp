// The desktop screen around the handheld's controls: the status line, the activity row, talk
// and listen feedback, the history of received messages, the tray and notifications.
#include "ActivitySpinner.h"
#include "AudioPlayer.h"
#include "AudioRecorder.h"
#include "DesktopNotifier.h"
#include "LevelMeter.h"
#include "Logging.h"
#include "QuindleViewController.h"
#include "SendHttpRequest.h"
#include "TalkKeys.h"
#include "WebView.h"
#include "ui_QuindleViewController.h"

#include <QApplication>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>

#include <cmath>
#include <memory>

namespace {
// The status line is redrawn once a second so that the reconnect countdown taken from
// secondsLeft(timer) keeps falling even when no link event arrives.
constexpr int kStatusRefreshMs = 1000;
constexpr int kHintMs = 4000;
// While recording, the talk button's countdown and the level meter are refreshed ten times a
// second.
constexpr int kTalkTickMs = 100;
// A burst of messages redraws the history list at most this often.
constexpr int kHistoryRefreshMs = 100;
// And raises at most one desktop notification in this time.
constexpr qint64 kNoticeGapMs = 5000;

// Calls back whenever the watched widget changes size.
class ResizeWatcher : public QObject {
public:
    // The watcher is a child of the watched widget, so it is deleted with that widget and needs no
    // other owner.
    ResizeWatcher(QWidget* watched, std::function<void()> resized)
        : QObject(watched)
        , m_resized(std::move(resized))
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            m_resized();
        // Returning false lets the resize reach the widget as usual; the watcher only looks.
        return false;
    }

private:
    std::function<void()> m_resized;
};

// Rounds up, so 2300 ms left shows as 3 and 1 ms left still shows as 1; an inactive timer gives 0.
int secondsLeft(const QTimer* timer)
{
    return timer->isActive() ? int(std::ceil(timer->remainingTime() / 1000.0)) : 0;
}
} // namespace

// The cached widget pointers are filled first; refreshStatus returns early while labelStatus is
// still unset, since it can be called before this setup runs.
void QuindleViewController::setUpScreen()
{
    labelStatus = m_ui->labelStatus;
    labelActivity = m_ui->labelActivity;
    labelChannelHint = m_ui->labelChannelHint;
    activitySpinner = m_ui->activitySpinner;
    levelMeter = m_ui->levelMeter;
    historyList = m_ui->historyList;
    middleArea = m_ui->middleArea;
    adStrip = m_ui->adStrip;

    // The spinner follows the platform's activity flag, with the flag's own rule for hiding.
    QObject::connect(&m_activity, &NetworkActivityIndicator::visibleChanged, activitySpinner,
                     &ActivitySpinner::setRunning);

    m_statusTimer = new QTimer(this);
    m_statusTimer->setInterval(kStatusRefreshMs);
    QObject::connect(m_statusTimer, &QTimer::timeout, this, [this] { refreshStatus(); });
    m_statusTimer->start();

    m_hintTimer = new QTimer(this);
    m_hintTimer->setSingleShot(true);
    QObject::connect(m_hintTimer, &QTimer::timeout, labelChannelHint, &QWidget::hide);

    m_talkTicker = new QTimer(this);
    m_talkTicker->setInterval(kTalkTickMs);
    QObject::connect(m_talkTicker, &QTimer::timeout, this, [this] { refreshTalkButton(); });

    m_historyRefresh = new QTimer(this);
    m_historyRefresh->setSingleShot(true);
    m_historyRefresh->setInterval(kHistoryRefreshMs);
    // The whole list is rebuilt from m_history. Each row carries its entry's id in Qt::UserRole,
    // so activating a row finds the entry by id and not by its row number.
    QObject::connect(m_historyRefresh, &QTimer::timeout, this, [this] {
        historyList->clear();
        for (const MessageHistory::Entry& e : m_history.entries()) {
            auto* item = new QListWidgetItem(MessageHistory::describe(e), historyList);
            item->setData(Qt::UserRole, e.id);
        }
    });

    QObject::connect(historyList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // If the entry is no longer in the history, find gives nothing and nothing is played.
        replayHistoryEntry(item->data(Qt::UserRole).toInt());
    });

    // The received photo has an area of its own, in place of the history; the talk button and
    // the status never move under it.
    photoCloseButton->setVisible(false);
    middleArea->setCurrentWidget(m_ui->pageHistory);

    // The advert strip keeps the handheld's arrangement: the advert page fills it and the
    // banner waits just below, sliding up over the page when an ad has loaded.
    new ResizeWatcher(adStrip, [this] { layOutAdStrip(); });
    // The watcher only reacts to later resizes, so the strip is laid out once here for its current
    // size.
    layOutAdStrip();

    // The notifier must exist before setUpTray, which hands it the tray icon.
    m_notifier = new DesktopNotifier(this);
    m_keys = new TalkKeys(this);
    setUpTray();
    updateWindowTitle();
    refreshStatus();
}

void QuindleViewController::layOutAdStrip()
{
    const int w = adStrip->width();
    webBrowser->setGeometry(0, 0, w, adStrip->height());
    // Only the banner's width follows the strip; its height and position stay as they are, so it
    // keeps waiting below the page.
    adView->resize(w, adView->height());
}

void QuindleViewController::setUpTray()
{
    // Without a system tray no icon or menu is made, and the notifier is given no tray.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/artwork/tray.svg")), this);
    m_tray->setToolTip(QStringLiteral("Quindle"));
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Talk"), this, [this] {
        // A menu cannot be held: the first choice starts a message, the next ends it.
        if (talkButtonDown)
            stop(buttonTalk);
        else if (buttonTalk->isEnabled())
            talk(buttonTalk);
    });
    menu->addAction(QStringLiteral("Replay"), this, [this] {
        if (buttonReplay->isEnabled())
            replay(buttonReplay);
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit"), qApp, &QCoreApplication::quit);
    m_tray->setContextMenu(menu);
    // Any activation of the icon, such as a click, brings the main window forward.
    QObject::connect(m_tray, &QSystemTrayIcon::activated, this, [this] {
        window()->show();
        window()->raise();
        window()->activateWindow();
    });
    m_tray->show();
    m_notifier->setTray(m_tray);
}

void QuindleViewController::updateWindowTitle()
{
    // The user id names the window when known; otherwise the profile folder's last component does,
    // so a profile in ".../work" gives "Quindle — work". If both are empty, the title is plain
    // "Quindle".
    const QString who = USER_ID.isEmpty() ? QFileInfo(m_options.profileDir).fileName() : USER_ID;
    window()->setWindowTitle(who.isEmpty() ? QStringLiteral("Quindle")
                                           : QStringLiteral("Quindle — ") + who);
}

void QuindleViewController::setLinkState(StatusFacts::Link link)
{
    // Only a change of state is logged, so repeated calls with the same state do not flood the
    // log; the state is still stored and the status redrawn.
    if (link != m_link) {
        switch (link) {
        case StatusFacts::Link::Connecting:
            qCInfo(lcLink) << "connecting to" << SERVER_ADDRESS << SERVER_PORT;
            break;
        case StatusFacts::Link::Connected:
            qCInfo(lcLink) << "connected to" << SERVER_ADDRESS << SERVER_PORT;
            break;
        case StatusFacts::Link::Lost:
            qCInfo(lcLink) << "connection to" << SERVER_ADDRESS << SERVER_PORT
                           << "lost; reconnecting in" << secondsLeft(timer) << "s";
            break;
        }
    }
    m_link = link;
    // Away from Connected, the peer and user counts are marked unknown so that stale numbers are
    // not shown.
    if (link != StatusFacts::Link::Connected)
        m_countsKnown = false;
    refreshStatus();
}

void QuindleViewController::refreshStatus()
{
    if (!labelStatus)
        return;
    StatusFacts f;
    f.link = m_link;
    f.host = SERVER_ADDRESS;
    f.port = SERVER_PORT;
    f.retrySeconds = secondsLeft(timer);
    f.channelFilter = channelFilter;
    f.countsKnown = m_countsKnown;
    // The counts are read back from their labels; text that is not a number gives 0.
    f.peers = connectedPeers->text().toInt();
    f.users = connectedUsers->text().toInt();
    labelStatus->setText(statusLineText(f));
}

void QuindleViewController::showActivity(const QString& text)
{
    labelActivity->setText(text);
}

void QuindleViewController::channelInputRefused()
{
    labelChannelHint->setText(QStringLiteral("letters, digits and - only"));
    labelChannelHint->show();
    // A new refusal restarts the timer, so the hint stays for four seconds after the latest one.
    m_hintTimer->start(kHintMs);
}

void QuindleViewController::refreshTalkButton()
{
    const bool recording = talkButtonDown;
    // The style is only redone when the flag flips. Unpolish and polish make style rules keyed on
    // the "recording" property take effect, since a property change alone does not reapply them.
    if (buttonTalk->property("recording").toBool() != recording) {
        buttonTalk->setProperty("recording", recording);
        buttonTalk->style()->unpolish(buttonTalk);
        buttonTalk->style()->polish(buttonTalk);
    }
    if (recording) {
        buttonTalk->setText(QStringLiteral("Recording… %1").arg(secondsLeft(audioLimitTimer)));
        levelMeter->setLevel(m_recorder ? m_recorder->InputLevel() : 0.0f);
        // The ticker starts on the first call while recording and stops on the first call when
        // not, so callers only need to call this method when the state changes.
        if (!m_talkTicker->isActive())
            m_talkTicker->start();
    } else {
        m_talkTicker->stop();
        buttonTalk->setText(QStringLiteral("TALK"));
        levelMeter->setLevel(0.0f);
    }
}

void QuindleViewController::uploadEnded(quint64 id, const QString& failure)
{
    // take removes the upload, so a second end for the same id is ignored; its stored value says
    // whether the recording hit the limit.
    if (m_voiceUploads.contains(id)) {
        const bool limited = m_voiceUploads.take(id);
        qCInfo(lcVoice) << "voice upload" << id
                        << (failure.isEmpty() ? QStringLiteral("arrived") : failure);
        if (!failure.isEmpty())
            showActivity(QStringLiteral("Not sent: ") + failure);
        else
            showActivity(limited ? QStringLiteral("Sent (10-second limit)")
                                 : QStringLiteral("Sent"));
    } else if (id == m_photoUpload) {
        // Clearing the id means a later end reported for it is ignored.
        m_photoUpload = 0;
        showActivity(failure.isEmpty() ? QStringLiteral("Photo sent")
                                       : QStringLiteral("Photo not sent: ") + failure);
    }
}

void QuindleViewController::messageArrived(const QString& url)
{
    // The entry keeps the channel filter that applied when the message arrived.
    const int id = m_history.add(url, channelFilter, QDateTime::currentDateTime());
    m_lastHistoryId = id;
    qCInfo(lcVoice) << "message" << id << "arrived:" << url;
    playMessage(url, id);
    refreshHistoryList();
    // A notice is raised only while the window is not active, and at most one per five seconds:
    // messages at 0, 3 and 6 seconds give notices at 0 and 6.
    if (!window()->isActiveWindow() &&
        (!m_lastNotice.isValid() || m_lastNotice.elapsed() >= kNoticeGapMs)) {
        m_lastNotice.start();
        m_notifier->notify(QStringLiteral("Voice message"),
                           QStringLiteral("A message arrived on ") + channelFilter);
    }
}

void QuindleViewController::replayHistoryEntry(int id)
{
    if (const MessageHistory::Entry* e = m_history.find(id))
        playMessage(e->url, id);
}

void QuindleViewController::playMessage(const QString& url, int historyId)
{
    // The player owns itself from here on and goes when its playback ends.
    auto* player = new AudioPlayer(m_audio.get(), &m_network, &m_activity, this);
    player->setDownloadSlots(&m_voiceDownloads);
    // The flag is shared by both handlers, so m_playing is only lowered for a player that actually
    // started. A download that fails before playback then leaves the count unchanged.
    auto started = std::make_shared<bool>(false);
    QObject::connect(player, &AudioPlayer::playbackStarted, this,
                     [this, historyId, started](double seconds) {
                         *started = true;
                         ++m_playing;
                         m_history.setPlaying(historyId, seconds);
                         showActivity(QStringLiteral("Playing"));
                         refreshHistoryList();
                     });
    QObject::connect(player, &AudioPlayer::ended, this, [this, historyId, started](bool played) {
        if (*started)
            --m_playing;
        m_history.setEnded(historyId, played);
        qCInfo(lcVoice) << "message" << historyId << (played ? "played" : "could not be played");
        // The result is shown only once no other message is still playing, so one ending does not
        // overwrite another's "Playing".
        if (m_playing == 0)
            showActivity(played ? QStringLiteral("Played")
                                : QStringLiteral("Could not play the message"));
        refreshHistoryList();
    });
    player->playAudioFromUrl(url);
}

// A single-shot timer: the first call starts it, and further calls within 100 ms are folded into
// that one rebuild.
void QuindleViewController::refreshHistoryList()
{
    // Coalesced: a flood of announcements must not rebuild the list once per line.
    if (!m_historyRefresh->isActive())
        m_historyRefresh->start();
}
