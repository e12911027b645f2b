/*
 * A label that shows a raster image or an SVG drawing fitted to its size, faded by an opacity
 * effect. setImage() and setImagePath() choose the content, and refresh(), run after every change
 * and resize, rebuilds the label's pixmap from it; a loaded drawing takes precedence over m_image.
 */
#include "ImageView.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>

ImageView::ImageView(QWidget* parent)
    : QLabel(parent)
    , m_effect(new QGraphicsOpacityEffect(this))
{
    setAlignment(Qt::AlignCenter);
    m_effect->setOpacity(1.0);
    setGraphicsEffect(m_effect);
}

ImageView::~ImageView() = default;

void ImageView::setImage(const QImage& image)
{
    // The renderer goes first, otherwise refresh() would keep showing the drawing.
    m_drawing.reset();
    m_image = image;
    refresh();
}

void ImageView::setAlpha(double alpha)
{
    m_alpha = std::clamp(alpha, 0.0, 1.0);
    m_effect->setOpacity(m_alpha);
    // A fully transparent view lets clicks through to what lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents, m_alpha == 0.0);
}

void ImageView::setImagePath(const QString& path)
{
    m_path = path;
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        m_image = QImage();
        m_drawing = std::make_unique<QSvgRenderer>(path);
        // An unreadable drawing leaves no picture, since the image was already cleared.
        if (!m_drawing->isValid())
            m_drawing.reset();
        refresh();
        return;
    }
    setImage(QImage(path));
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refresh();
}

void ImageView::refresh()
{
    if (m_drawing) {
        // Rendered at device pixels, keeping the drawing's proportions, centred in the frame.
        const qreal dpr = devicePixelRatioF();
        QSizeF target = m_drawing->defaultSize();
        // E.g. a 100×50 drawing in a 300×300 view gives 300×150, drawn on a 600×300 canvas at
        // ratio 2.
        target.scale(QSizeF(size()), Qt::KeepAspectRatio);
        QImage canvas((target * dpr).toSize().expandedTo(QSize(1, 1)),
                      QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        m_drawing->render(&painter);
        painter.end();
        QPixmap pixmap = QPixmap::fromImage(canvas);
        pixmap.setDevicePixelRatio(dpr);
        setPixmap(pixmap);
        return;
    }
    if (m_image.isNull()) {
        // Only a picture is taken away: a text the layout gave stays.
        if (!pixmap().isNull())
            setPixmap(QPixmap());
        return;
    }
    setPixmap(
        QPixmap::fromImage(m_image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}
