/*
 * Builds and drives the application's single screen. The constructor makes the profile and
 * temporary folders, opens the settings store and audio devices, and builds the designed layout.
 * It then copies the layout's widgets into the outlet fields, creates the two timers and binds
 * each control event to a handler method. A small event filter keeps the talk button pressed from
 * finger-down to lift, so one hold is never split into two talks. initVariables resets the server
 * identity, upload sender, language and social state, and visibleState reads the widgets and
 * fields back into one JSON object for scripts and tests.
 */
#include "QuindleViewController.h"

#include "AudioDevices.h"
#include "AudioPlayer.h"
#include "AudioRecorder.h"
#include "DesktopNotifier.h"
#include "Device.h"
#include "ImageView.h"
#include "LevelMeter.h"
#include "SegmentedControl.h"
#include "SendHttpRequest.h"
#include "Slider.h"
#include "Switch.h"
#include "UserDefaults.h"
#include "WebView.h"
#include "ui_QuindleViewController.h"

#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <functional>

// The screen's drawings live in the application library; a static library's resources are
// registered by hand, once, from outside any namespace.
static void registerArtwork()
{
    Q_INIT_RESOURCE(artwork);
}

namespace {
// A push-to-talk press lasts until the finger lifts, wherever it has wandered. A plain button
// lets go when the pointer slides off and presses again when it comes back, which would cut a
// message in two, and after the talk limit would start a new one; a lift off the button would
// not end the press at all once sliding is ignored. So moves while held are kept from the
// button, and every lift is reported.
class HoldUntilLifted : public QObject {
public:
    // Parented to the button, so the filter is destroyed with it and needs no other owner; it sees
    // the button's events before the button does.
    HoldUntilLifted(QWidget* button, std::function<void()> lifted)
        : QObject(button)
        , m_lifted(std::move(lifted))
    {
        button->installEventFilter(this);
    }

    // Returning true swallows a move only while the left button is held, so the button never
    // learns the pointer left and never lets go early; hovering moves still pass. A left release
    // is reported and then still delivered, so a lift over the button reaches the lifted callback
    // as well as the button's own released signal.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove)
            return static_cast<QMouseEvent*>(event)->buttons().testFlag(Qt::LeftButton);
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_lifted();
        return false;
    }

private:
    std::function<void()> m_lifted;
};
} // namespace

QuindleViewController::QuindleViewController(const AppOptions& options, QWidget* parent)
    : QWidget(parent)
    , m_options(options)
    , m_ui(std::make_unique<Ui::QuindleViewController>())
{
    // The profile and temporary folders are made before the settings store and audio devices are
    // created from the file names in the options; mkpath does nothing if they already exist.
    QDir().mkpath(m_options.profileDir);
    QDir().mkpath(m_options.tempDir());
    m_defaults = std::make_unique<UserDefaults>(m_options.settingsFile());
    m_audio = std::make_unique<AudioDevices>(m_options.micFile, m_options.speakerFile);
    // Resources are registered before setupUi builds the layout.
    registerArtwork();
    m_ui->setupUi(this);

    // The generated widgets are copied into the public outlet fields so the rest of the controller
    // uses the handheld's names; the layout under this widget owns every one of them.
    connectedPeers = m_ui->connectedPeers;
    connectedUsers = m_ui->connectedUsers;
    switchGPS = m_ui->switchGPS;
    switchConnected = m_ui->switchConnected;
    switchLanguageFilter = m_ui->switchLanguageFilter;
    slider = m_ui->slider;
    buttonTalk = m_ui->buttonTalk;
    webBrowser = m_ui->webBrowser;
    channel = m_ui->channel;
    labelRange = m_ui->labelRange;
    gpsOn = m_ui->gpsOn;
    gpsOff = m_ui->gpsOff;
    connectedOn = m_ui->connectedOn;
    connectedOff = m_ui->connectedOff;
    labelAnyChannel = m_ui->labelAnyChannel;
    textAnyChannel = m_ui->textAnyChannel;
    textAnyChannelTemp = m_ui->textAnyChannelTemp;
    buttonInvite = m_ui->buttonInvite;
    buttonFacebook = m_ui->buttonFacebook;
    buttonReplay = m_ui->buttonReplay;
    buttonDislike = m_ui->buttonDislike;
    photoView = m_ui->photoView;
    photoCloseButton = m_ui->photoCloseButton;
    photoButton = m_ui->photoButton;
    adView = m_ui->adView;

    // The connection switch only shows the state: the tick reconnects whenever it is off, so
    // letting the user flip it would open a second connection beside the first.
    switchConnected->setReadOnly(true);
    // The "on" images start hidden, so the screen opens showing no link and no position.
    connectedOn->setVisible(false);
    gpsOn->setVisible(false);

    // Both timers are children of this widget and are destroyed with it; the tick timer is created
    // but not started here.
    timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("tickTimer"));
    audioLimitTimer = new QTimer(this);
    audioLimitTimer->setObjectName(QStringLiteral("audioLimitTimer"));
    // Single-shot, so one start gives one timeout, which is wired to timerAudioLimitReached.
    audioLimitTimer->setSingleShot(true);
    // A coarse timer may fire half a second late; the limit is ten seconds at the latest.
    audioLimitTimer->setTimerType(Qt::PreciseTimer);

    // Input filtering, actions and screen set-up run only after every outlet pointer has been
    // assigned, since they use those pointers.
    installChannelInputFilter();
    wireActions();
    setUpScreen();
}

QuindleViewController::~QuindleViewController()
{
    // The social session is reset first; then any session objects still parented directly here are
    // deleted at once rather than through deleteLater.
    resetFacebook();
    // Sessions let go inside their own callbacks wait for the event loop, which may not run again.
    qDeleteAll(findChildren<FBSession*>(Qt::FindDirectChildrenOnly));
    // The tick is stopped before the stream pair is shut down; m_streams is null when no
    // connection was made, hence the test.
    timer->stop();
    if (m_streams)
        m_streams->shutdown();
}

void QuindleViewController::wireActions()
{
    // Control events to actions, as the screen layout of the handheld binds them.
    QObject::connect(buttonTalk, &QPushButton::pressed, this, [this] { talk(buttonTalk); });
    QObject::connect(buttonTalk, &QPushButton::released, this, [this] { stop(buttonTalk); });
    // Besides the released signal, every left lift, on or off the button, calls stop, so stop may
    // run twice for one hold.
    new HoldUntilLifted(buttonTalk, [this] { stop(buttonTalk); });
    QObject::connect(buttonReplay, &QPushButton::clicked, this, [this] { replay(buttonReplay); });
    QObject::connect(buttonDislike, &QPushButton::clicked, this,
                     [this] { dislike(buttonDislike); });
    QObject::connect(photoButton, &QPushButton::clicked, this, [this] { photo(photoButton); });
    QObject::connect(photoCloseButton, &QPushButton::clicked, this,
                     [this] { closePhotoView(photoCloseButton); });
    QObject::connect(buttonInvite, &QPushButton::clicked, this, [this] { invite(buttonInvite); });
    QObject::connect(buttonFacebook, &QPushButton::clicked, this,
                     [this] { channelFacebook(buttonFacebook); });
    // The channel change is applied to the filter before userChangedSetting runs.
    QObject::connect(channel, &SegmentedControl::valueChanged, this, [this] {
        channelChanged(channel);
        userChangedSetting();
    });
    QObject::connect(switchLanguageFilter, &Switch::valueChanged, this, [this] {
        switchLanguageFilterChanged(switchLanguageFilter);
        userChangedSetting();
    });
    QObject::connect(switchGPS, &Switch::valueChanged, this,
                     [this] { settingsChanged(switchGPS); });
    // Each value change updates the range; while the knob is held, storing waits for the release,
    // so a drag writes once instead of at every step.
    QObject::connect(slider, &Slider::valueChangedFloat, this, [this] {
        radiusValueChanged(slider);
        // While dragging, the value is stored when the slider is let go.
        if (!slider->isSliderDown())
            userChangedSetting();
    });
    // The single store for a drag: the value the knob was released at.
    QObject::connect(slider, &Slider::sliderReleased, this, [this] { userChangedSetting(); });
    // Return applies the typed channel name, then records the change.
    QObject::connect(textAnyChannel, &QLineEdit::returnPressed, this, [this] {
        textFieldShouldReturn(textAnyChannel);
        userChangedSetting();
    });
    QObject::connect(timer, &QTimer::timeout, this, [this] { timerFireMethod(timer); });
    QObject::connect(audioLimitTimer, &QTimer::timeout, this,
                     [this] { timerAudioLimitReached(audioLimitTimer); });
    connectAdBanner();
}

void QuindleViewController::viewDidLoad()
{
    // Only clears the banner flag, so the state reads the banner as hidden until something sets
    // it.
    bannerIsVisible = false;
}

void QuindleViewController::initVariables()
{
    // Server address, service URL and port come from the options; the user id is emptied because
    // none is known until the server assigns one.
    SERVER_ADDRESS = m_options.serverHost;
    SERVICE_URL = m_options.serviceUrl();
    SERVER_PORT = m_options.serverPort;
    USER_ID.clear();
    // The new sender uses the upload-only network manager and the shared activity indicator;
    // replacing an earlier sender destroys it along with its link to uploadEnded.
    m_httpSender = std::make_unique<SendHttpRequest>(&m_uploadNetwork, &m_activity);
    QObject::connect(m_httpSender.get(), &SendHttpRequest::requestEnded, this,
                     &QuindleViewController::uploadEnded);
    // The profile may name the user's languages itself, as the handheld's defaults do.
    const QVariant stored = m_defaults->objectForKey(QStringLiteral("AppleLanguages"));
    const QStringList storedLanguages = stored.toStringList();
    // The first stored language wins when there is one and it is non-empty, else the device's
    // first preferred language: stored ["de", "en"] gives "de", while no entry or [""] falls back
    // to the device.
    language = !storedLanguages.isEmpty() && !storedLanguages.first().isEmpty()
                   ? storedLanguages.first()
                   : Device::preferredLanguages().first();
    deviceID = Device::uniqueIdentifier(m_options.deviceIdFile());
    // Social identity, friend list and last audio go back to no value rather than empty, and
    // visibleState then reports them as null.
    facebookID.reset();
    facebookFriendIDs.reset();
    lastAudioUrl.reset();
    connectingToFacebook = false;
    bFacebookSent = false;
}

QJsonObject QuindleViewController::visibleState() const
{
    // Each entry of the alert log becomes a pair of title and message.
    QJsonArray alerts;
    for (const AlertLog::Entry& e : m_alerts.entries())
        alerts.append(QJsonObject{{QStringLiteral("title"), e.title},
                                  {QStringLiteral("message"), e.message}});
    // The range is recomputed from the slider position through calculateRange rather than read
    // from the label, and is cut to whole metres for rangeMetres.
    const double range = calculateRange(double(slider->floatValue()));
    // Absent optional values become JSON null. The peer and user counts are parsed from their
    // label text, so text that is not a number reads as 0. photoVisible is any non-zero alpha, and
    // facebookDialog is the dialog's class name while one is shown.
    return QJsonObject{
        {QStringLiteral("connected"), switchConnected->isOn()},
        {QStringLiteral("userId"), USER_ID},
        {QStringLiteral("serverAddress"), SERVER_ADDRESS},
        {QStringLiteral("serverPort"), SERVER_PORT},
        {QStringLiteral("serviceUrl"), SERVICE_URL},
        {QStringLiteral("channelFilter"), channelFilter},
        {QStringLiteral("peers"), connectedPeers->text().toInt()},
        {QStringLiteral("users"), connectedUsers->text().toInt()},
        {QStringLiteral("talkEnabled"), buttonTalk->isEnabled()},
        {QStringLiteral("talking"), talkButtonDown},
        {QStringLiteral("replayEnabled"), buttonReplay->isEnabled()},
        {QStringLiteral("dislikeEnabled"), buttonDislike->isEnabled()},
        {QStringLiteral("gps"), switchGPS->isOn()},
        {QStringLiteral("latitude"), latitude},
        {QStringLiteral("longitude"), longitude},
        {QStringLiteral("rangeMetres"), qint64(range)},
        {QStringLiteral("rangeLabel"), labelRange->text()},
        {QStringLiteral("slider"), double(slider->floatValue())},
        {QStringLiteral("languageFilter"), switchLanguageFilter->isOn()},
        {QStringLiteral("language"), language},
        {QStringLiteral("channelIndex"), channel->selectedSegmentIndex()},
        {QStringLiteral("channels"), QJsonArray::fromStringList(channel->titles())},
        {QStringLiteral("textChannel"), textAnyChannel->text()},
        {QStringLiteral("lastAudioUrl"), lastAudioUrl ? QJsonValue(*lastAudioUrl) : QJsonValue()},
        {QStringLiteral("photoVisible"), photoView->alpha() > 0.0},
        {QStringLiteral("photoCloseEnabled"), photoCloseButton->isEnabled()},
        {QStringLiteral("camera"), m_picker ? QJsonValue(m_picker->stageName()) : QJsonValue()},
        {QStringLiteral("advertUrl"), webBrowser->requestedUrl().toString()},
        {QStringLiteral("bannerVisible"), bannerIsVisible},
        {QStringLiteral("networkActivity"), m_activity.isVisible()},
        {QStringLiteral("alerts"), alerts},
        {QStringLiteral("facebookId"), facebookID ? QJsonValue(*facebookID) : QJsonValue()},
        {QStringLiteral("facebookFriends"),
         facebookFriendIDs ? QJsonValue(int(facebookFriendIDs->size())) : QJsonValue()},
        {QStringLiteral("connectingToFacebook"), connectingToFacebook},
        {QStringLiteral("facebookSent"), bFacebookSent},
        {QStringLiteral("facebookDialog"),
         m_facebookDialog
             ? QJsonValue(QString::fromLatin1(m_facebookDialog->metaObject()->className()))
             : QJsonValue()},
        {QStringLiteral("alertsTotal"), m_alerts.totalCount()},
        {QStringLiteral("alertVisible"), m_alerts.isShowing()},
        {QStringLiteral("alertsWaiting"), m_alerts.waitingCount()},
        {QStringLiteral("alertsDropped"), m_alerts.droppedCount()},
        {QStringLiteral("status"), labelStatus->text()},
        {QStringLiteral("activity"), labelActivity->text()},
        {QStringLiteral("talkButton"), buttonTalk->text()},
        {QStringLiteral("inputLevel"), double(levelMeter->level())},
        {QStringLiteral("messagesReceived"), int(m_history.entries().size())},
        {QStringLiteral("playing"), m_playing > 0},
        {QStringLiteral("windowTitle"), window()->windowTitle()},
        {QStringLiteral("screenSaverInhibited"), Device::isScreenSaverInhibited()},
        {QStringLiteral("notificationsSent"), m_notifier->sentCount()},
        {QStringLiteral("trayIcon"), m_tray != nullptr},
    };
}
