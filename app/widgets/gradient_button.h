#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

class QHBoxLayout;

// The main call-to-action button: a rounded orange gradient with a soft orange shadow and a
// content widget (`child`). Without an action (`onPressed` empty) it is drawn at 55 % opacity
// and ignores presses. It has no loading state: callers pass no action and `workingContent`.
class GradientButton : public QWidget {
    Q_OBJECT
public:
    explicit GradientButton(QWidget* parent = nullptr);
    GradientButton(const QString& label, std::function<void()> onPressed,
                   QWidget* parent = nullptr);

    void setOnPressed(std::function<void()> onPressed);
    bool hasAction() const { return static_cast<bool>(m_onPressed); }
    // Replaces the content; the button takes ownership.
    void setChild(QWidget* child);
    // A white label as content.
    void setLabel(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int radius = 14;
    // Room around the face for the shadow (blur 14 px, 5 px down).
    static constexpr QMargins shadowMargins{6, 3, 6, 10};

Q_SIGNALS:
    void pressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF face() const;
    void activate();
    void updateEnabledLook();

    std::function<void()> m_onPressed;
    QPointer<QWidget> m_child;
    QHBoxLayout* m_layout;
    QPointF m_rippleCentre;
    qreal m_ripple = 0;  // 0..1 while a press ripple spreads
    QVariantAnimation* m_rippleAnimation;
    bool m_pressedInside = false;
};

// The content every caller shows while its operation runs: a white 20 × 20 ring (stroke 2.5),
// 10 px of space, and `label` (which ends with an ellipsis, such as "Envoi en cours…").
QWidget* workingContent(const QString& label, QWidget* parent = nullptr);

// A white label in the button's type (16 pt, semi-bold).
QWidget* buttonLabel(const QString& text, QWidget* parent = nullptr);
