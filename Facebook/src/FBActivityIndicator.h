#pragma once

#include <QTimer>
#include <QWidget>

// A large white spinner: twelve spokes turning while it animates; hidden when stopped.
class FBActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit FBActivityIndicator(QWidget* parent = nullptr);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_timer.isActive(); }
    QSize sizeHint() const override { return {37, 37}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_timer;
    int m_step = 0;
};
