// The connection to the chat server: opening the stream pair, its events and the ten-second tick.
#include "ImageView.h"
#include "Logging.h"
#include "QuindleViewController.h"
#include "SegmentedControl.h"
#include "Slider.h"
#include "Switch.h"
#include "WebView.h"

#include <QPushButton>

namespace {
// A broken precondition is a programming error: report it with its fixed text and stop.
void require(bool condition, const char* text)
{
    if (!condition)
        qFatal("%s: failed precondition \"%s\"", "Classes/QuindleViewController", text);
}
} // namespace

void QuindleViewController::connect()
{
    connect(SERVER_ADDRESS);
}

void QuindleViewController::connect(const QString& hostName)
{
    loadSettings();
    createRecorder();
    channelFilter = QStringLiteral("ALL");
    updateChannelFilter();
    if (channel->selectedSegmentIndex() == -1)
        setTextChannelHighlighted(true);
    buttonTalk->setEnabled(false);
    setLinkState(StatusFacts::Link::Connecting);
    webBrowser->loadRequest(QUrl(m_options.bannerUrl()));
    bHeloSent = false;

    // Never two connections at once: the previous pair goes before the next one opens.
    disconnect();
    ByteStream* input = nullptr;
    ByteStream* output = nullptr;
    getStreamsToHostNamed(hostName, SERVER_PORT, &input, &output);
    iStream = input;
    oStream = output;
    _data.reset();
    if (iStream) {
        iStream->setDelegate(this);
        oStream->setDelegate(this);
        iStream->open();
        oStream->open();
    }

    // One tick timer for the whole run: restarting it replaces the previous schedule.
    timer->start(int(m_options.tickSeconds * 1000.0));
    timerFireMethod(timer);
    buttonReplay->setEnabled(false);
    buttonDislike->setEnabled(false);
}

void QuindleViewController::getStreamsToHostNamed(const QString& hostName, int port,
                                                  ByteStream** inputStream,
                                                  ByteStream** outputStream)
{
    require(!hostName.isNull(), "hostName != nil");
    require((port > 0) && (port < 65536), "(port > 0) && (port < 65536)");
    require((inputStream != nullptr) || (outputStream != nullptr),
            "(inputStreamPtr != NULL) || (outputStreamPtr != NULL)");
    m_streams = std::make_unique<StreamPair>(hostName, quint16(port));
    if (inputStream)
        *inputStream = m_streams->input();
    if (outputStream)
        *outputStream = m_streams->output();
}

void QuindleViewController::disconnect()
{
    iStream = nullptr;
    oStream = nullptr;
    if (!m_streams)
        return;
    // The pair may be the sender of the event being handled; it is deleted once that returns.
    StreamPair* pair = m_streams.release();
    pair->shutdown();
    pair->setParent(this);
    pair->deleteLater();
}

void QuindleViewController::streamHandleEvent(ByteStream* stream, StreamEvent event)
{
    if (stream != iStream && stream != oStream)
        return; // a late event of a pair that was replaced
    switch (event) {
    case StreamEventOpenCompleted:
        showConnected(true);
        break;
    case StreamEventHasBytesAvailable:
        readAvailableBytes();
        break;
    case StreamEventErrorOccurred:
    case StreamEventEndEncountered:
        showConnected(false);
        WebView::releaseEngineStart();
        break;
    case StreamEventHasSpaceAvailable:
        // The first lines are out: the browser engine may take the main thread now.
        WebView::releaseEngineStart();
        break;
    }
}

void QuindleViewController::readAvailableBytes()
{
    // Qt signals once for bytes it already holds, so drain them all, 1024 at a time.
    ByteStream* stream = iStream;
    if (!_data)
        _data.emplace();
    char buffer[1024];
    bool readSomething = false;
    // A long burst is taken in portions, so that everything else waiting in the event loop
    // (the screen, the automation socket, timers) gets its turn in between.
    constexpr int kReadsPerTurn = 64;
    int reads = 0;
    while (stream == iStream && stream && stream->hasBytesAvailable()) {
        if (++reads > kReadsPerTurn) {
            QMetaObject::invokeMethod(
                this,
                [this, stream] {
                    if (stream == iStream)
                        readAvailableBytes();
                },
                Qt::QueuedConnection);
            return;
        }
        const qint64 n = stream->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        readSomething = true;
        const int droppedBefore = _data->droppedTails();
        const QList<QString> lines = _data->feed(QByteArray(buffer, int(n)));
        if (_data->droppedTails() != droppedBefore)
            qCWarning(lcLink) << "dropped" << LineProtocol::LineFramer::maxTail
                              << "bytes from the server without a line end";
        for (const QString& line : lines) {
            process(line);
            if (stream != iStream)
                return; // a HELO moved us to another server
        }
    }
    if (!readSomething)
        qCInfo(lcLink, "no buffer!");
}

void QuindleViewController::showConnected(bool connected)
{
    switchConnected->setOn(connected);
    connectedOn->setVisible(connected);
    connectedOff->setVisible(!connected);
    setLinkState(connected ? StatusFacts::Link::Connected : StatusFacts::Link::Lost);
}

void QuindleViewController::timerFireMethod(QTimer*)
{
    if (!bHeloSent) {
        bHeloSent = true;
        writeLine(LineProtocol::heloLine(language, deviceID));
    } else if (facebookID && !bFacebookSent && facebookFriendIDs) {
        writeLine(LineProtocol::fbidLine(*facebookID));
        for (const QString& id : *facebookFriendIDs)
            writeLine(LineProtocol::fbfrLine(id));
        bFacebookSent = true;
    } else if (!switchConnected->isOn()) {
        connect(SERVER_ADDRESS);
    }
    const double range = calculateRange(double(slider->floatValue()));
    writeLine(LineProtocol::infoLine(latitude, longitude, int(range), channelFilter,
                                     switchGPS->isOn(), switchLanguageFilter->isOn()));
}

void QuindleViewController::settingsChanged(QObject*)
{
    timerFireMethod(timer);
}

void QuindleViewController::writeLine(const QString& line)
{
    const std::optional<QByteArray> bytes = LineProtocol::encodeLine(line);
    if (!bytes || !oStream)
        return;
    oStream->write(*bytes);
    emit lineWritten(*bytes);
}
