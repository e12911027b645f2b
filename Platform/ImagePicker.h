#pragma once

#include "CameraSource.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class ImagePicker;
class QLabel;
class QPushButton;
class QStackedWidget;

class ImagePickerDelegate {
public:
    virtual ~ImagePickerDelegate() = default;
    // A photo was taken and accepted; info holds it under ImagePicker::kOriginalImage.
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePicker* picker,
                                                                    const QVariantMap& info) = 0;
    virtual void imagePickerControllerDidCancel(ImagePicker* picker) = 0;
};

// The camera picker: a window over the application's window with the camera's live picture and
// "Take" and "Cancel"; once taken, the still with "Use" and "Retake". It only reports; closing it
// is the delegate's business, as is releasing it.
class ImagePicker : public QWidget {
    Q_OBJECT
public:
    enum class SourceType { Camera };
    enum class Stage { Preview, Taking, Review, Done };
    static inline const QString kOriginalImage =
        QStringLiteral("UIImagePickerControllerOriginalImage");

    // Whether a source of this type can be used: a camera of the machine, or cameraFile.
    static bool isSourceTypeAvailable(SourceType type, const QString& cameraFile = QString());

    // A picker over parent's window showing camera (which it owns).
    ImagePicker(std::unique_ptr<CameraSource> camera, QWidget* parent);
    ~ImagePicker() override;

    void setDelegate(ImagePickerDelegate* delegate) { m_delegate = delegate; }
    // Editing the picture before it is used is not offered; the setting is kept for callers.
    void setAllowsEditing(bool allows) { m_allowsEditing = allows; }
    bool allowsEditing() const { return m_allowsEditing; }

    Stage stage() const { return m_stage; }
    QString stageName() const;
    QImage takenImage() const { return m_taken; }
    QString errorText() const;

    // The buttons' actions. take() with useWhenTaken accepts the still as soon as it is there
    // (for scripts, which cannot look at it).
    void take(bool useWhenTaken = false);
    void retake();
    void use();
    void cancel();

    QPushButton* takeButton() const { return m_take; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* useButton() const { return m_use; }
    QPushButton* retakeButton() const { return m_retake; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setStage(Stage stage);
    void captured(const QImage& image);
    void failed(const QString& error);

    std::unique_ptr<CameraSource> m_camera;
    ImagePickerDelegate* m_delegate = nullptr;
    bool m_allowsEditing = false;
    bool m_useWhenTaken = false;
    Stage m_stage = Stage::Preview;
    QImage m_taken;
    QStackedWidget* m_pages;
    QLabel* m_still;
    QLabel* m_message;
    QPushButton* m_take;
    QPushButton* m_cancel;
    QPushButton* m_use;
    QPushButton* m_retake;
};
