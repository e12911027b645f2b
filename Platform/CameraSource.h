#pragma once

#include <QImage>
#include <QObject>

#include <memory>

class QWidget;

// Where the image picker's pictures come from: a camera of the machine, or an image file that
// stands in for one (so that machines without a camera, and tests, take the same path).
class CameraSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The live picture the user frames the photo with, made once; parent owns it.
    virtual QWidget* createPreview(QWidget* parent) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Takes a still. imageCaptured or captureFailed follows (a failure may come at once).
    virtual void capture() = 0;

signals:
    void imageCaptured(const QImage& image);
    void captureFailed(const QString& error);
};

// The camera to use: the image file when one is named, otherwise the machine's default camera;
// null when there is neither.
std::unique_ptr<CameraSource> createCameraSource(const QString& cameraFile);
// Whether createCameraSource would give a camera.
bool isCameraAvailable(const QString& cameraFile);
