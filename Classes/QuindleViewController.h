#pragma once

#include "AdBannerView.h"
#include "AlertView.h"
#include "AppOptions.h"
#include "DownloadSlots.h"
#include "FBRequest.h"
#include "FBSession.h"
#include "ImagePicker.h"
#include "LineProtocol.h"
#include "MailComposer.h"
#include "MessageHistory.h"
#include "NetworkActivityIndicator.h"
#include "SoapEnvelope.h"
#include "StatusLine.h"
#include "StreamPair.h"
#include "UrlConnection.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace Ui {
class QuindleViewController;
}
class QLabel;
class QLineEdit;
class QPushButton;
class Switch;
class Slider;
class SegmentedControl;
class ImageView;
class WebView;
class UserDefaults;
class AudioDevices;
class AQRecorder;
class SendHttpRequest;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class QSystemTrayIcon;
class ActivitySpinner;
class LevelMeter;
class DesktopNotifier;

// The one screen and the hub of the running application: the server link, the identity the
// server assigned, position, channel filter, recorder and the controls. Its operations are split
// over files by concern (ServerLink, LineHandlers, Settings, ChannelSelection, Location, ...).
// Everything here runs on the main thread.
class QuindleViewController : public QWidget,
                              public StreamDelegate,
                              public AdBannerViewDelegate,
                              public ImagePickerDelegate,
                              public UrlConnectionDelegate,
                              public MailComposeDelegate,
                              public FBSessionDelegate,
                              public FBRequestDelegate {
    Q_OBJECT
public:
    explicit QuindleViewController(const AppOptions& options, QWidget* parent = nullptr);
    ~QuindleViewController() override;

    // Start-up steps, called in order by the application delegate.
    void viewDidLoad();
    void initAdView();
    void initVariables();
    void initAudio();
    void connect();

    // Server link.
    void connect(const QString& hostName);
    void disconnect();
    // Creates an unopened stream pair; the places that are not null receive the halves.
    void getStreamsToHostNamed(const QString& hostName, int port, ByteStream** inputStream,
                               ByteStream** outputStream);
    void streamHandleEvent(ByteStream* stream, StreamEvent event) override;
    void timerFireMethod(QTimer* timer);
    void settingsChanged(QObject* sender);

    // Line protocol.
    void process(const QString& line);
    void dislike(QObject* sender);

    // Settings.
    void saveSettings();
    void loadSettings();

    // Channels.
    void updateChannelFilter();
    void channelChanged(QObject* sender);
    void switchLanguageFilterChanged(QObject* sender);
    bool textFieldShouldReturn(QLineEdit* textField);
    bool textFieldShouldChangeCharactersInRange(QLineEdit* textField, int location, int length,
                                                const QString& replacement);

    // Location and range.
    void gotPosition(double latitude, double longitude);
    double calculateRange(double position) const;
    void radiusValueChanged(QObject* sender);

    // Voice.
    void talk(QObject* sender);
    void stop(QObject* sender);
    void timerAudioLimitReached(QTimer* timer);
    void replay(QObject* sender);
    bool sendHttpRequest(const QString& url, const QString& body);

    // Photos.
    void photo(QObject* sender);
    void closePhotoView(QObject* sender);
    void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePicker* picker,
                                                            const QVariantMap& info) override;
    void imagePickerControllerDidCancel(ImagePicker* picker) override;
    // The camera picker while it is open, null otherwise.
    ImagePicker* imagePicker() const { return m_picker; }
    // The picture as it is shared: 320 x 240, JPEG at quality 0.6.
    static QByteArray photoJpeg(const QImage& original);

    // Social channel and invitations.
    void channelFacebook(QObject* sender);
    bool isOnFacebookChannel() const;
    bool isConnectedToFacebook() const;
    void connectToFacebook();
    void getFacebookFriends();
    void resetFacebook();
    void postFacebookWallMessage();
    void sessionDidLogin(FBSession* session, quint64 uid) override;
    void sessionDidNotLogin(FBSession* session) override;
    void sessionWillLogout(FBSession* session, quint64 uid) override;
    void sessionDidLogout(FBSession* session) override;
    void requestDidLoad(FBRequest* request, const FBResponseValue& result) override;
    void invite(QObject* sender);
    void mailComposeControllerDidFinishWithResult(MailComposer* composer, int result,
                                                  const QString& error) override;

    // Ad strip.
    void bannerViewDidLoadAd(AdBannerView* banner) override;
    void bannerViewDidFailToReceiveAdWithError(AdBannerView* banner, const QString& error) override;
    bool bannerViewActionShouldBeginWillLeaveApplication(AdBannerView* banner,
                                                         bool willLeave) override;

    // Photo downloads of FOTO lines.
    void connectionDidReceiveData(UrlConnection* connection, const QByteArray& data) override;
    void connectionDidFinishLoading(UrlConnection* connection) override;
    void connectionDidFailWithError(UrlConnection* connection, const UrlError& error) override;

    // What a person sees on the screen, for scripts and tests.
    QJsonObject visibleState() const;
    // The voice messages received in this run, newest first.
    const MessageHistory& messageHistory() const { return m_history; }
    // Plays a message of the history again.
    void replayHistoryEntry(int id);
    // The character typed into the text channel was refused: say why, for a few seconds.
    void channelInputRefused();
    // Tray icon, when the desktop has a tray; null otherwise.
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    DesktopNotifier* notifier() const { return m_notifier; }
    // Runs a command of the automation interface; an error text when it cannot be done.
    QJsonObject runCommand(const QStringList& command, QString* error);

    // Outlets.
    QLabel* connectedPeers = nullptr;
    QLabel* connectedUsers = nullptr;
    Switch* switchGPS = nullptr;
    Switch* switchConnected = nullptr;
    Switch* switchLanguageFilter = nullptr;
    Slider* slider = nullptr;
    QPushButton* buttonTalk = nullptr;
    WebView* webBrowser = nullptr;
    SegmentedControl* channel = nullptr;
    QLabel* labelRange = nullptr;
    ImageView* gpsOn = nullptr;
    ImageView* gpsOff = nullptr;
    ImageView* connectedOn = nullptr;
    ImageView* connectedOff = nullptr;
    QLabel* labelAnyChannel = nullptr;
    QLineEdit* textAnyChannel = nullptr;
    QLineEdit* textAnyChannelTemp = nullptr;
    QPushButton* buttonInvite = nullptr;
    QPushButton* buttonFacebook = nullptr;
    QPushButton* buttonReplay = nullptr;
    QPushButton* buttonDislike = nullptr;
    ImageView* photoView = nullptr;
    QPushButton* photoCloseButton = nullptr;
    QPushButton* photoButton = nullptr;
    AdBannerView* adView = nullptr;

    // Controls of the desktop screen beyond the handheld's outlets.
    QLabel* labelStatus = nullptr;   // where the user is: channel, connection, audience
    QLabel* labelActivity = nullptr; // what is going on: recording, sending, playing
    QLabel* labelChannelHint = nullptr;
    ActivitySpinner* activitySpinner = nullptr;
    LevelMeter* levelMeter = nullptr;
    QListWidget* historyList = nullptr;
    QStackedWidget* middleArea = nullptr;
    QWidget* adStrip = nullptr;

    // Members.
    ByteStream* iStream = nullptr; // halves of streamPair
    ByteStream* oStream = nullptr;
    std::optional<LineProtocol::LineFramer> _data;
    double latitude = 0.0;
    double longitude = 0.0;
    QTimer* timer = nullptr;
    QTimer* audioLimitTimer = nullptr;
    QString channelFilter;
    QString SERVER_ADDRESS;
    QString SERVICE_URL;
    int SERVER_PORT = 443;
    QString USER_ID;
    bool bHeloSent = false;
    bool talkButtonDown = false;
    QString recordedFile;
    QString language;
    QString deviceID;
    std::unique_ptr<FBSession> fbSession;
    std::optional<QString> facebookID;
    std::optional<QStringList> facebookFriendIDs;
    bool connectingToFacebook = false;
    bool bFacebookSent = false;
    std::optional<QString> lastAudioUrl;
    bool bannerIsVisible = false;

    const AppOptions& options() const { return m_options; }
    NetworkActivityIndicator* networkActivityIndicator() { return &m_activity; }
    AlertLog* alertLog() { return &m_alerts; }
    UserDefaults* userDefaults() { return m_defaults.get(); }
    QNetworkAccessManager* networkAccessManager() { return &m_network; }
    QNetworkAccessManager* uploadNetworkAccessManager() { return &m_uploadNetwork; }
    AQRecorder* recorder() const { return m_recorder.get(); }

signals:
    // A line went out to the chat server (after encoding), for observers such as tests.
    void lineWritten(const QByteArray& bytes);

private:
    void wireActions();
    void connectAdBanner();
    void writeLine(const QString& line);
    void readAvailableBytes();
    void showConnected(bool connected);
    void showPhoto(const QImage& image);
    void setTextChannelHighlighted(bool highlighted);
    void createRecorder();
    SoapEnvelope::Values uploadValues() const;
    // Hands the finished recording to the web service, or says why it is not sent.
    void uploadRecording();
    void installChannelInputFilter();
    void userChangedSetting();
    // Commands that press a button of the screen; false when name is none of them.
    bool runButtonCommand(const QString& name, const QStringList& args, QString* error);
    void fetchPhoto(const QString& url);
    // Commands of the automation interface for the camera picker; false when name is none.
    bool runPhotoCommand(const QString& name, QString* error);
    void dismissImagePicker(ImagePicker* picker);
    // A login or logout ended the session: back to the first channel, as if chosen.
    void facebookSessionEnded();
    // Asks the user to log in; the session reports the outcome.
    void showFacebookLogin();

    // The desktop screen (ScreenFeedback.cpp).
    void setUpScreen();
    void refreshStatus();
    void setLinkState(StatusFacts::Link link);
    void showActivity(const QString& text);
    void updateWindowTitle();
    void refreshTalkButton();
    void uploadEnded(quint64 id, const QString& failure);
    void playMessage(const QString& url, int historyId);
    void refreshHistoryList();
    void messageArrived(const QString& url);
    void setUpTray();
    void layOutAdStrip();

    AppOptions m_options;
    std::unique_ptr<Ui::QuindleViewController> m_ui;
    std::unique_ptr<UserDefaults> m_defaults;
    QNetworkAccessManager m_network;
    // Uploads only. A manager reuses any connection to the host that another request (the ad
    // banner, a photo) kept alive, and on such a connection the body's last piece waits about
    // 40 ms for a delayed acknowledgement; here every upload opens a connection of its own.
    QNetworkAccessManager m_uploadNetwork;
    NetworkActivityIndicator m_activity;
    AlertLog m_alerts;
    std::unique_ptr<AudioDevices> m_audio;
    std::unique_ptr<AQRecorder> m_recorder;
    std::unique_ptr<SendHttpRequest> m_httpSender;
    std::unique_ptr<StreamPair> m_streams;
    std::unique_ptr<UrlConnection> m_photoDownload;
    QByteArray m_photoData;
    // Voice downloads: a few at once, the rest queued; several may still play at once.
    DownloadSlots m_voiceDownloads{3, 32};
    std::weak_ptr<FBRequest> m_friendsRequest;
    QPointer<QWidget> m_facebookDialog; // the login or wall-post dialog while it is shown
    bool m_liveFix = false;
    QPointer<ImagePicker> m_picker;

    // The desktop screen.
    StatusFacts::Link m_link = StatusFacts::Link::Connecting;
    bool m_countsKnown = false;
    QTimer* m_statusTimer = nullptr;
    QTimer* m_hintTimer = nullptr;
    QTimer* m_talkTicker = nullptr;
    QTimer* m_historyRefresh = nullptr;
    QElapsedTimer m_lastNotice;
    MessageHistory m_history;
    int m_lastHistoryId = 0;
    int m_playing = 0;
    QHash<quint64, bool> m_voiceUploads; // upload id -> ended by the talk limit
    bool m_limitReached = false;
    quint64 m_photoUpload = 0;
    DesktopNotifier* m_notifier = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QObject* m_keys = nullptr;
};
