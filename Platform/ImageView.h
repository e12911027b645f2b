#pragma once

#include <QImage>
#include <QLabel>

#include <memory>

class QGraphicsOpacityEffect;
class QSvgRenderer;

// Shows an image scaled to its frame, with an alpha from 0.0 (invisible) to 1.0. A drawing
// (an SVG file or resource) is rendered afresh at the frame's size, so it stays sharp at any size.
class ImageView : public QLabel {
    Q_OBJECT
    Q_PROPERTY(double alpha READ alpha WRITE setAlpha)
    Q_PROPERTY(QString imagePath READ imagePath WRITE setImagePath)
public:
    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    // A resource or file to show, set from the screen layout.
    QString imagePath() const { return m_path; }
    void setImagePath(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    QImage m_image;
    QString m_path;
    std::unique_ptr<QSvgRenderer> m_drawing;
    double m_alpha = 1.0;
    QGraphicsOpacityEffect* m_effect;
};
