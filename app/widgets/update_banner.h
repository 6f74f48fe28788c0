#pragma once

#include <QCoroTask>
#include <QWidget>
#include <optional>

#include "services/update_checker.h"

class QLabel;
class QPushButton;
class QToolButton;
class QStackedWidget;

// The bar across the top of the sign-in screen and of the shell when the server offers a newer
// version: its text, "Télécharger" (opens the installer link) and a close cross ("Plus tard").
// Each banner checks once, after its screen's first paint; it takes no space (and has no widgets)
// while there is nothing to show.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    explicit UpdateBanner(QWidget* parent = nullptr);

    std::optional<UpdateInfo> info() const { return _info; }
    bool isOpening() const { return _opening; }

    QCoro::Task<> _check();
    QCoro::Task<> _openDownload();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    void _buildContent();

    std::optional<UpdateInfo> _info;
    bool _dismissed = false;
    bool _opening = false;
    QLabel* m_text = nullptr;
    QStackedWidget* m_download = nullptr;  // the button, or its progress ring while opening
    QPushButton* m_downloadButton = nullptr;
    QToolButton* m_close = nullptr;
};
