#pragma once

#include <QPushButton>

// The floating action of a page: a round orange button with an icon (or, with a label, an
// extended one) that stays at the bottom right of the page above its content. Ctrl+N presses it
// while its page is on show.
class FloatingButton : public QPushButton {
    Q_OBJECT
public:
    FloatingButton(const QString& objectName, const QString& icon, const QString& label,
                   const QString& accessibleName, QWidget* page);

    static constexpr int margin = 24;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
};
