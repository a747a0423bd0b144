#pragma once

#include <QWidget>

#include <functional>

// The map area: a plain surface whose paint handler belongs to the window.
class TPaintBox : public QWidget
{
    Q_OBJECT
public:
    explicit TPaintBox(QWidget *parent = nullptr);

    std::function<void(QPainter &)> OnPaint;

protected:
    void paintEvent(QPaintEvent *event) override;
};
