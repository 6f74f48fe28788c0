/*
 * Paints a call-to-action button: a content widget sits inside margins that leave room for the
 * shadow, and paintEvent draws the shadow, the gradient face, a press ripple and a focus ring. A
 * left click pressed and released on the face, or Space, Return or Enter, goes through activate,
 * which emits pressed and then runs the action. With no action set, updateEnabledLook dims the
 * whole widget and presses are ignored. setChild swaps the content, and setLabel reuses a label
 * that is already shown.
 */
#include "widgets/gradient_button.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/progress_ring.h"
#include "ui/theme.h"

namespace {
// Opacity of the whole widget, contents included, while it has no action.
constexpr double kDisabledOpacity = 0.55;
}

// Mouse events pass through the label to the button, so a click on the text still presses it. The
// object name buttonLabel is how setLabel and setChild find the label again.
QWidget* buttonLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("buttonLabel"));
    QFont font = label->font();
    font.setPointSizeF(16);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::white);
    label->setPalette(palette);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QWidget* workingContent(const QString& label, QWidget* parent) {
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("workingContent"));
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new ProgressRing(20, 2.5, Theme::white, content));
    QWidget* text = buttonLabel(label, content);
    static_cast<QLabel*>(text)->setTextFormat(Qt::PlainText);
    row->addWidget(text);
    return content;
}

GradientButton::GradientButton(QWidget* parent)
    : QWidget(parent),
      m_layout(new QHBoxLayout(this)),
      m_rippleAnimation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("GradientButton"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The 24 px and 16 px padding is measured from the face, because shadowMargins lie outside it.
    m_layout->setContentsMargins(shadowMargins.left() + 24, shadowMargins.top() + 16,
                                 shadowMargins.right() + 24, shadowMargins.bottom() + 16);
    m_layout->setAlignment(Qt::AlignCenter);
    m_rippleAnimation->setStartValue(0.0);
    m_rippleAnimation->setEndValue(1.0);
    m_rippleAnimation->setDuration(350);
    // The animation drives m_ripple from 0 to 1 over 350 ms and repaints at each step. finished
    // sets it back to 0 so the splash disappears.
    connect(m_rippleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_ripple = v.toReal();
        update();
    });
    connect(m_rippleAnimation, &QVariantAnimation::finished, this, [this] {
        m_ripple = 0;
        update();
    });
    updateEnabledLook();
}

GradientButton::GradientButton(const QString& label, std::function<void()> onPressed,
                               QWidget* parent)
    : GradientButton(parent) {
    setLabel(label);
    setOnPressed(std::move(onPressed));
}

void GradientButton::setOnPressed(std::function<void()> onPressed) {
    m_onPressed = std::move(onPressed);
    updateEnabledLook();
}

void GradientButton::setChild(QWidget* child) {
    if (m_child) {
        // Out of the row at once: the replaced content is deleted only later.
        m_layout->removeWidget(m_child);
        m_child->hide();
        m_child->deleteLater();
    }
    m_child = child;
    if (child) {
        child->setParent(this);
        m_layout->addWidget(child);
        child->show();
        // The accessible name takes the text of a buttonLabel inside the content, as in
        // workingContent, or of the content itself when that is a label. Other content leaves the
        // previous name in place.
        if (auto* label = child->findChild<QLabel*>(QStringLiteral("buttonLabel")))
            setAccessibleName(label->text());
        else if (auto* self = qobject_cast<QLabel*>(child))
            setAccessibleName(self->text());
    }
    updateGeometry();
}

void GradientButton::setLabel(const QString& text) {
    // A label already shown only changes its text.
    if (auto* label = qobject_cast<QLabel*>(m_child.data());
        label && label->objectName() == QLatin1String("buttonLabel")) {
        label->setText(text);
        setAccessibleName(text);
        return;
    }
    setChild(buttonLabel(text, this));
}

QSize GradientButton::sizeHint() const {
    // At least 120 px wide, even with short content.
    return m_layout->sizeHint().expandedTo(QSize(120, 0));
}

QRectF GradientButton::face() const {
    // The face is the widget rect minus shadowMargins. Hit tests use it as well, so a press on the
    // shadow does nothing.
    return QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins));
}

void GradientButton::updateEnabledLook() {
    const bool active = hasAction();
    setAccessibleDescription(active ? QString() : QStringLiteral("indisponible"));
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (active) {
        setGraphicsEffect(nullptr);
    } else {
        // A new effect is made on each call; setGraphicsEffect deletes any effect it replaces.
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(kDisabledOpacity);
        setGraphicsEffect(dim);
    }
    update();
}

void GradientButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = face();

    // The shadow: #FF7900 at 28 %, 5 px down, spread over 14 px in fading rings.
    QColor shadow = Theme::brand;
    const int steps = 7;
    // Rings are drawn from the widest and faintest (i = 7, spread 7 px, alpha about 0.009) to the
    // narrowest (i = 1, spread 1 px, alpha 0.064), so the darker inner rings paint over the outer
    // ones.
    for (int i = steps; i >= 1; --i) {
        const qreal spread = 14.0 * i / steps / 2.0;
        shadow.setAlphaF(0.28 / steps * (1.0 - qreal(i - 1) / steps) * 1.6);
        QPainterPath ring;
        ring.addRoundedRect(body.translated(0, 5).adjusted(-spread, -spread, spread, spread),
                            radius + spread, radius + spread);
        p.fillPath(ring, shadow);
    }

    QPainterPath shape;
    shape.addRoundedRect(body, radius, radius);
    QLinearGradient gradient(body.topLeft(), body.bottomRight());
    gradient.setColorAt(0, Theme::brand);
    gradient.setColorAt(1, Theme::brandLight);
    p.fillPath(shape, gradient);

    // The splash is clipped to the face. It grows from the press point until it reaches the face's
    // diagonal, while its alpha fades from 70 to 0.
    if (m_ripple > 0) {
        p.setClipPath(shape);
        QColor splash(255, 255, 255, int(70 * (1.0 - m_ripple)));
        const qreal reach = std::hypot(body.width(), body.height()) * m_ripple;
        p.setPen(Qt::NoPen);
        p.setBrush(splash);
        p.drawEllipse(m_rippleCentre, reach, reach);
    }
    if (hasFocus() && hasAction()) {
        // Clipping is turned off because the ripple may have clipped to the face. The ring is
        // drawn 3 px inside the face.
        p.setClipping(false);
        p.setPen(QPen(QColor(255, 255, 255, 150), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(body.adjusted(3, 3, -3, -3), radius - 3, radius - 3);
    }
}

void GradientButton::mousePressEvent(QMouseEvent* event) {
    // Ignored presses go on to the parent. A press on the shadow, with another button or with no
    // action starts no ripple and does not arm the release.
    if (!hasAction() || event->button() != Qt::LeftButton || !face().contains(event->position())) {
        event->ignore();
        return;
    }
    m_pressedInside = true;
    m_rippleCentre = event->position();
    m_rippleAnimation->stop();
    m_rippleAnimation->start();
}

void GradientButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool inside = face().contains(event->position());
    // Activates only when the left button was both pressed and released on the face; moving off
    // the face before release cancels the press.
    if (m_pressedInside && inside && event->button() == Qt::LeftButton) activate();
    m_pressedInside = false;
}

void GradientButton::keyPressEvent(QKeyEvent* event) {
    if (hasAction() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                        event->key() == Qt::Key_Enter)) {
        // A key press ripples from the centre of the face.
        m_rippleCentre = face().center();
        m_rippleAnimation->stop();
        m_rippleAnimation->start();
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

void GradientButton::activate() {
    // Checked again because the action can be cleared between press and release.
    if (!hasAction()) return;
    // A copy: the action may replace the button's action or delete the button.
    const auto action = m_onPressed;
    Q_EMIT pressed();
    action();
}
