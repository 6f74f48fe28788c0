/*
 * Turns the Theme constants into the application's look. Small helpers return style sheets for
 * individual widgets. buildTheme assembles a palette, a font and the global style sheet into an
 * AppTheme, and applyTheme installs that theme on the application in a fixed order.
 */
#include "ui/theme.h"

#include <QApplication>

// %5 appears twice, so the checked border and the focus border are both the brand colour.
QString Theme::chipStyleSheet() {
    return QStringLiteral(
               "QPushButton { background: white; color: %1; border: 1px solid %2; border-radius: "
               "12px;"
               " padding: 5px 12px; }"
               "QPushButton:checked { background: %3; color: %4; border-color: %5; }"
               "QPushButton:focus { border-color: %5; }")
        .arg(css(secondaryText), css(border), css(brandTint), css(brandDark), css(brand));
}

// The error box and the success box share the same shape and padding; only their two colours
// differ.
QString Theme::errorBoxStyleSheet() {
    return QStringLiteral(
               "QLabel { background: %1; color: %2; border-radius: 12px; padding: 10px 12px; }")
        .arg(css(errorContainer), css(onErrorContainer));
}

QString Theme::successBoxStyleSheet() {
    return QStringLiteral(
               "QLabel { background: %1; color: %2; border-radius: 12px; padding: 10px 12px; }")
        .arg(css(successContainer), css(onSuccessContainer));
}

AppTheme buildTheme() {
    using namespace Theme;
    AppTheme theme;
    QPalette& p = theme.palette;
    p.setColor(QPalette::Window, pageBackground);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, inputFill);
    p.setColor(QPalette::AlternateBase, pageBackground);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Button, white);
    p.setColor(QPalette::ButtonText, secondaryText);
    p.setColor(QPalette::Highlight, brand);
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(QPalette::Link, secondary);
    p.setColor(QPalette::ToolTipBase, text);
    p.setColor(QPalette::ToolTipText, white);
    // Only these three roles of the Disabled group are overridden; they turn muted when a widget
    // is disabled.
    p.setColor(QPalette::Disabled, QPalette::Text, muted);
    p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, muted);

    // Starts from the application's current font, keeping its family, and changes only the point
    // size.
    theme.font = QApplication::font();
    theme.font.setPointSizeF(bodyPointSize);

    // Each chained arg fills the lowest markers left: the first call fills %1 to %3, cardRadius
    // fills %4, the next call fills %5 to %8, buttonRadius fills %9, and the last fills %10 to
    // %12. The positive-button rule is appended afterwards with its own arg chain, so its %1 and
    // %2 do not collide with these markers. Widgets opt into most rules through dynamic properties
    // such as card, filled, danger, outlined, invalid and role.
    theme.styleSheet = QStringLiteral(R"(
QWidget#Page { background: %1; }
QFrame[card="true"] { background: %2; border: 1px solid %3; border-radius: %4px; }
QFrame[card="true"]:focus { border: 1.5px solid %7; }
QLineEdit, QTextEdit, QPlainTextEdit {
    background: %5; border: 1px solid %3; border-radius: 10px; padding: 8px 10px; color: %6;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 1.5px solid %7; }
QLineEdit[invalid="true"] { border: 1px solid %8; }
QPushButton[filled="true"] {
    background: %7; color: %2; border: none; border-radius: %9px; padding: 10px 18px; font-weight: 600;
}
QPushButton[filled="true"]:disabled { background: rgba(138, 148, 166, 0.35); color: %2; }
QPushButton[danger="true"] {
    background: %12; color: %2; border: none; border-radius: %9px; padding: 10px 18px; font-weight: 600;
}
QPushButton[outlined="true"] {
    background: transparent; color: %10; border: 1px solid %3; border-radius: %9px; padding: 9px 16px;
}
QPushButton[outlined="true"]:hover { background: %1; }
QDialog { background: %2; }
QToolTip { background: %6; color: %2; border: none; padding: 4px 8px; }
QLabel[role="muted"] { color: %11; }
QLabel[role="error"] { color: %8; }
)")
                           .arg(css(pageBackground), css(white), css(border))
                           .arg(cardRadius)
                           .arg(css(inputFill), css(text), css(brand), css(error))
                           .arg(buttonRadius)
                           .arg(css(secondaryText), css(muted), css(failure));
    // A filled green button: a payment or a request approved.
    theme.styleSheet += QStringLiteral(R"(
QPushButton[positive="true"] {
    background: %1; color: white; border: none; border-radius: %2px; padding: 10px 18px; font-weight: 600;
}
)")
                            .arg(css(success))
                            .arg(buttonRadius);
    return theme;
}

void applyTheme(QApplication& app, const AppTheme& theme) {
    // The style is set first, then the palette, then the font, and the style sheet last, so its
    // rules override palette colours wherever both apply.
    app.setStyle(QStringLiteral("Fusion"));
    app.setPalette(theme.palette);
    app.setFont(theme.font);
    app.setStyleSheet(theme.styleSheet);
}
