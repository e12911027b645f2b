/*
 * Provides the two camera sources behind createCameraSource: one that serves a fixed image file
 * and one that drives the default camera through Qt Multimedia. Both report stills only through
 * the imageCaptured and captureFailed signals, so callers treat them alike. A caller makes the
 * preview with createPreview, then calls start, capture as often as needed, and stop. The file
 * source works in any order of these calls. The Qt source reports through captureFailed when
 * capture comes while the camera is not ready.
 */
#include "CameraSource.h"

#include <QCamera>
#include <QImageCapture>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>
#include <QVideoWidget>

namespace {

// A still image shown as the camera's picture: the preview shows it, and every capture gives it.
class FileCamera : public CameraSource {
public:
    // The image is read once, here. A missing or unreadable file leaves m_image null, and every
    // later capture then fails with the file's name.
    explicit FileCamera(const QString& file)
        : m_file(file)
        , m_image(file)
    {}

    // The source keeps only a weak pointer to the label, since parent owns it; if the label is
    // deleted, show() simply does nothing.
    QWidget* createPreview(QWidget* parent) override
    {
        auto* label = new QLabel(parent);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("background: black;"));
        label->setMinimumSize(160, 120);
        m_preview = label;
        show();
        return label;
    }
    // Only redraws the preview; there is no stream to start or stop.
    void start() override { show(); }
    void stop() override {}
    void capture() override
    {
        // Emits on the next pass of the event loop rather than inside capture(), so a connection
        // made right after calling capture still sees the result. The call is dropped if this
        // source is destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (m_image.isNull())
                emit captureFailed(QStringLiteral("cannot read the image ") + m_file);
            else
                emit imageCaptured(m_image);
        });
    }

private:
    // Called from createPreview and start; before a preview exists it returns at once. Scaling
    // keeps the shape inside 640×480: a 1920×1080 image becomes 640×360, and a 600×800 one becomes
    // 360×480.
    void show()
    {
        if (!m_preview)
            return;
        if (m_image.isNull()) {
            m_preview->setText(QStringLiteral("No picture"));
            return;
        }
        // Scaled once to a screen-sized picture; the label shows it as it is.
        m_preview->setPixmap(QPixmap::fromImage(
            m_image.scaled(QSize(640, 480), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }

    QString m_file;
    QImage m_image;
    QPointer<QLabel> m_preview;
};

// The machine's default camera through Qt Multimedia: a live video preview and still capture.
class QtCamera : public CameraSource {
public:
    // Wires the camera and the still capture into one session, and turns errors from both the
    // camera and the capture into captureFailed; the capture id that Qt passes is dropped.
    explicit QtCamera(const QCameraDevice& device)
        : m_camera(device)
    {
        m_session.setCamera(&m_camera);
        m_session.setImageCapture(&m_capture);
        QObject::connect(&m_capture, &QImageCapture::imageCaptured, this,
                         [this](int, const QImage& image) { emit imageCaptured(image); });
        QObject::connect(
            &m_capture, &QImageCapture::errorOccurred, this,
            [this](int, QImageCapture::Error, const QString& error) { emit captureFailed(error); });
        QObject::connect(
            &m_camera, &QCamera::errorOccurred, this,
            [this](QCamera::Error, const QString& error) { emit captureFailed(error); });
    }
    // Stops the camera before its members are destroyed.
    ~QtCamera() override { m_camera.stop(); }

    QWidget* createPreview(QWidget* parent) override
    {
        auto* video = new QVideoWidget(parent);
        video->setMinimumSize(160, 120);
        // A second call gives the session a new output in place of the earlier one.
        m_session.setVideoOutput(video);
        return video;
    }
    void start() override { m_camera.start(); }
    void stop() override { m_camera.stop(); }
    // A camera that is not ready says so through errorOccurred.
    void capture() override { m_capture.capture(); }

private:
    QCamera m_camera;
    QMediaCaptureSession m_session;
    QImageCapture m_capture;
};

} // namespace

std::unique_ptr<CameraSource> createCameraSource(const QString& cameraFile)
{
    // A named file always wins over a real camera, even when one is attached.
    if (!cameraFile.isEmpty())
        return std::make_unique<FileCamera>(cameraFile);
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    // No default video input means no camera: callers get null and must check for it.
    if (device.isNull())
        return nullptr;
    return std::make_unique<QtCamera>(device);
}

bool isCameraAvailable(const QString& cameraFile)
{
    // True with a named file even if that file cannot be read; otherwise true when the system
    // lists at least one video input.
    return !cameraFile.isEmpty() || !QMediaDevices::videoInputs().isEmpty();
}
