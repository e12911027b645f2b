// Photos: the received photo over the screen, and sharing one from the camera.
#include "Base64.h"
#include "ImageView.h"
#include "Logging.h"
#include "QuindleViewController.h"
#include "SendHttpRequest.h"
#include "SoapEnvelope.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVariant>

namespace {
constexpr QSize kPhotoSize(320, 240);
constexpr int kJpegQuality = 60;
} // namespace

QByteArray QuindleViewController::photoJpeg(const QImage& original)
{
    // The whole picture is squeezed into 320 x 240, aspect ratio not kept, nothing cropped.
    QImage canvas(kPhotoSize, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), kPhotoSize), original);
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    canvas.save(&buffer, "JPG", kJpegQuality);
    return jpeg;
}

void QuindleViewController::closePhotoView(QObject*)
{
    photoView->setAlpha(0.0);
    photoCloseButton->setEnabled(false);
    photoCloseButton->setVisible(false);
    middleArea->setCurrentIndex(0);
}

void QuindleViewController::photo(QObject*)
{
    if (m_picker) {
        m_picker->raise();
        m_picker->activateWindow();
        return;
    }
    std::unique_ptr<CameraSource> camera =
        ImagePicker::isSourceTypeAvailable(ImagePicker::SourceType::Camera, m_options.cameraFile)
            ? createCameraSource(m_options.cameraFile)
            : nullptr;
    if (!camera) {
        AlertView::show(QStringLiteral("No camera"),
                        QStringLiteral("No camera detected! Photos can not be sent."), this,
                        &m_alerts);
        return;
    }
    // The controls are restored from the stored settings when the picker closes.
    saveSettings();
    auto* picker = new ImagePicker(std::move(camera), window());
    picker->setAllowsEditing(false);
    picker->setDelegate(this);
    m_picker = picker;
    picker->show();
}

void QuindleViewController::dismissImagePicker(ImagePicker* picker)
{
    // The picker has called from its own button; it goes once that call has returned.
    picker->setDelegate(nullptr);
    picker->hide();
    picker->deleteLater();
    if (m_picker == picker)
        m_picker = nullptr;
    window()->activateWindow();
}

void QuindleViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    ImagePicker* picker, const QVariantMap& info)
{
    dismissImagePicker(picker);
    const QImage picture = info.value(ImagePicker::kOriginalImage).value<QImage>();
    m_photoUpload = m_httpSender->post(
        SERVICE_URL, SoapEnvelope::sharePhoto(uploadValues(), Base64::encode(photoJpeg(picture))));
    qCInfo(lcPhoto) << "photo upload" << m_photoUpload << "to" << SERVICE_URL;
    showActivity(m_photoUpload ? QStringLiteral("Sending photo…")
                               : QStringLiteral("Photo not sent: no service address"));
    loadSettings();
}

void QuindleViewController::imagePickerControllerDidCancel(ImagePicker* picker)
{
    dismissImagePicker(picker);
    loadSettings();
}

bool QuindleViewController::runPhotoCommand(const QString& name, QString* error)
{
    const bool take = name == QLatin1String("photo-take");
    if (!take && name != QLatin1String("photo-cancel"))
        return false;
    if (!m_picker)
        *error = QStringLiteral("the camera is not open");
    else if (take && m_picker->stage() != ImagePicker::Stage::Preview)
        *error = QStringLiteral("the camera is busy");
    else if (take)
        m_picker->take(true); // a script cannot look at the still, so it is used as taken
    else
        m_picker->cancel();
    return true;
}
