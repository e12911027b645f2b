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
    const QImage picture = m_options.cameraFile.isEmpty() ? QImage() : QImage(m_options.cameraFile);
    if (picture.isNull()) {
        AlertView::show(QStringLiteral("No camera"),
                        QStringLiteral("No camera detected! Photos can not be sent."), this,
                        &m_alerts);
        return;
    }
    // The controls are restored from the stored settings once the picture is taken.
    saveSettings();
    imagePickerControllerDidFinishPickingMediaWithInfo(picture);
}

void QuindleViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    const QImage& picture)
{
    m_photoUpload = m_httpSender->post(
        SERVICE_URL, SoapEnvelope::sharePhoto(uploadValues(), Base64::encode(photoJpeg(picture))));
    qCInfo(lcPhoto) << "photo upload" << m_photoUpload << "to" << SERVICE_URL;
    showActivity(m_photoUpload ? QStringLiteral("Sending photo…")
                               : QStringLiteral("Photo not sent: no service address"));
    loadSettings();
}
