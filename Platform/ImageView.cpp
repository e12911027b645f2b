#include "ImageView.h"

#include <QGraphicsOpacityEffect>
#include <QPixmap>

#include <algorithm>

ImageView::ImageView(QWidget* parent)
    : QLabel(parent)
    , m_effect(new QGraphicsOpacityEffect(this))
{
    setAlignment(Qt::AlignCenter);
    m_effect->setOpacity(1.0);
    setGraphicsEffect(m_effect);
}

void ImageView::setImage(const QImage& image)
{
    m_image = image;
    refresh();
}

void ImageView::setAlpha(double alpha)
{
    m_alpha = std::clamp(alpha, 0.0, 1.0);
    m_effect->setOpacity(m_alpha);
    setAttribute(Qt::WA_TransparentForMouseEvents, m_alpha == 0.0);
}

void ImageView::setImagePath(const QString& path)
{
    m_path = path;
    setImage(QImage(path));
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refresh();
}

void ImageView::refresh()
{
    if (m_image.isNull()) {
        clear();
        return;
    }
    setPixmap(
        QPixmap::fromImage(m_image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}
