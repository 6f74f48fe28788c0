/*
 * Keeps the whole text in m_full and shows only the right-elided form that fits the current width,
 * recomputing it whenever the text changes or the label is resized.
 */
#include "ui/elided_label.h"

#include "ui/tile_parts.h"

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    m_full = text;
    setToolTip(plainToolTip(text));
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    // At least 1 pixel, so a label not yet laid out still gets an elided text.
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(width(), 1)));
}
