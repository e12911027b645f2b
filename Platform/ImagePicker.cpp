/*
 * A camera window run as a stage machine: Preview shows the live picture with Take and Cancel,
 * Taking waits for the camera's imageCaptured or captureFailed, Review shows the still with Use
 * and Retake, and Done ends it. Buttons, Escape and closing all route through take(), retake(),
 * use() and cancel(), each of which checks the stage first, so stray or repeated calls do nothing.
 * setStage() picks the page and enables only the buttons that fit. The camera runs while the
 * window is shown in Preview and stops on capture, use, cancel, hide and destruction; the delegate
 * hears only from use() and cancel().
 */
#include "ImagePicker.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
QWidget* page(QWidget* picture, QPushButton* left, QPushButton* right)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picture, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 4, 8, 8);
    buttons->addWidget(left);
    buttons->addStretch(1);
    buttons->addWidget(right);
    layout->addLayout(buttons);
    return page;
}

QPushButton* button(const QString& text, const char* name)
{
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumSize(90, 36);
    return b;
}
} // namespace

bool ImagePicker::isSourceTypeAvailable(SourceType type, const QString& cameraFile)
{
    return type == SourceType::Camera && isCameraAvailable(cameraFile);
}

ImagePicker::ImagePicker(std::unique_ptr<CameraSource> camera, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_camera(std::move(camera))
    , m_pages(new QStackedWidget(this))
    , m_still(new QLabel)
    , m_message(new QLabel(this))
    , m_take(button(QStringLiteral("Take"), "take"))
    , m_cancel(button(QStringLiteral("Cancel"), "cancel"))
    , m_use(button(QStringLiteral("Use"), "use"))
    , m_retake(button(QStringLiteral("Retake"), "retake"))
{
    setObjectName(QStringLiteral("imagePicker"));
    setWindowTitle(QStringLiteral("Camera"));
    // Over the application's window, which takes no input meanwhile; its timers and connection
    // go on, since nothing here blocks.
    setWindowModality(Qt::WindowModal);
    // At least 320×300 over a parent's window, e.g. 800×200 becomes 800×300; 320×480 without a
    // parent.
    resize(parent ? parent->window()->size().expandedTo(QSize(320, 300)) : QSize(320, 480));

    m_still->setAlignment(Qt::AlignCenter);
    m_still->setStyleSheet(QStringLiteral("background: black;"));
    m_still->setMinimumSize(160, 120);
    // Page 0 is the live preview and page 1 the still; setStage() relies on this order.
    m_pages->addWidget(page(m_camera->createPreview(nullptr), m_cancel, m_take));
    m_pages->addWidget(page(m_still, m_retake, m_use));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setStyleSheet(QStringLiteral("color: #c22;"));
    m_message->setVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_message);
    layout->addWidget(m_pages, 1);

    QObject::connect(m_take, &QPushButton::clicked, this, [this] { take(); });
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    QObject::connect(m_use, &QPushButton::clicked, this, [this] { use(); });
    QObject::connect(m_retake, &QPushButton::clicked, this, [this] { retake(); });
    QObject::connect(m_camera.get(), &CameraSource::imageCaptured, this,
                     [this](const QImage& image) { captured(image); });
    QObject::connect(m_camera.get(), &CameraSource::captureFailed, this,
                     [this](const QString& error) { failed(error); });
    // The camera is not started here but in showEvent().
    setStage(Stage::Preview);
}

ImagePicker::~ImagePicker()
{
    m_camera->stop();
}

QString ImagePicker::stageName() const
{
    switch (m_stage) {
    case Stage::Preview:
        return QStringLiteral("preview");
    case Stage::Taking:
        return QStringLiteral("taking");
    case Stage::Review:
        return QStringLiteral("review");
    case Stage::Done:
        break;
    }
    return QStringLiteral("done");
}

QString ImagePicker::errorText() const
{
    return m_message->isVisible() ? m_message->text() : QString();
}

void ImagePicker::take(bool useWhenTaken)
{
    if (m_stage != Stage::Preview)
        return;
    m_useWhenTaken = useWhenTaken;
    m_message->setVisible(false);
    setStage(Stage::Taking);
    // The stage is Taking before capture() runs, so captured() or failed() accept a result even if
    // the camera reports at once.
    m_camera->capture();
}

void ImagePicker::retake()
{
    if (m_stage != Stage::Review)
        return;
    m_taken = QImage();
    m_still->clear();
    setStage(Stage::Preview);
    m_camera->start();
}

void ImagePicker::use()
{
    if (m_stage != Stage::Review)
        return;
    // Done is set before the delegate hears, so a cancel or close it triggers goes through without
    // a second report.
    setStage(Stage::Done);
    m_camera->stop();
    if (m_delegate)
        m_delegate->imagePickerControllerDidFinishPickingMediaWithInfo(
            this, QVariantMap{{kOriginalImage, m_taken}});
}

void ImagePicker::cancel()
{
    if (m_stage == Stage::Done)
        return;
    setStage(Stage::Done);
    m_camera->stop();
    if (m_delegate)
        m_delegate->imagePickerControllerDidCancel(this);
}

void ImagePicker::captured(const QImage& image)
{
    // A late image, e.g. one arriving after a cancel, is ignored.
    if (m_stage != Stage::Taking)
        return;
    m_taken = image;
    m_camera->stop();
    // Fits the still into the pages' area, at least 160×120, less 50 pixels of height for the
    // button row; e.g. 320×450 gives a 320×400 box.
    m_still->setPixmap(
        QPixmap::fromImage(image.scaled(m_pages->size().expandedTo(QSize(160, 120)) - QSize(0, 50),
                                        Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    setStage(Stage::Review);
    if (m_useWhenTaken)
        use();
}

void ImagePicker::failed(const QString& error)
{
    m_message->setText(QStringLiteral("The camera failed: ") + error);
    m_message->setVisible(true);
    // The message shows in any stage; only Taking falls back to Preview, and the camera is not
    // restarted here.
    if (m_stage == Stage::Taking)
        setStage(Stage::Preview);
}

void ImagePicker::setStage(Stage stage)
{
    m_stage = stage;
    m_pages->setCurrentIndex(stage == Stage::Review ? 1 : 0);
    m_take->setEnabled(stage == Stage::Preview);
    m_cancel->setEnabled(stage == Stage::Preview || stage == Stage::Taking);
    m_use->setEnabled(stage == Stage::Review);
    m_retake->setEnabled(stage == Stage::Review);
}

void ImagePicker::closeEvent(QCloseEvent* event)
{
    // Closing the window is cancelling; the delegate closes it for good.
    if (m_stage != Stage::Done && m_delegate) {
        event->ignore();
        cancel();
        return;
    }
    QWidget::closeEvent(event);
}

void ImagePicker::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape steps back: from Review to Preview, otherwise cancel, which does nothing once
        // Done.
        if (m_stage == Stage::Review)
            retake();
        else
            cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImagePicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The camera runs only while the window is shown in Preview; hiding always stops it.
    if (m_stage == Stage::Preview)
        m_camera->start();
}

void ImagePicker::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_camera->stop();
}
