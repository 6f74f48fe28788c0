#pragma once

#include <QColor>
#include <QPointer>
#include <QQueue>
#include <QWidget>
#include <chrono>

class QLabel;
class QTimer;

// Transient notices of one window: floating above its bottom edge, one at a time, in the order
// they were asked for, each for its own duration.
class NoticeHost : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDuration{4000};

    explicit NoticeHost(QWidget* window);

    void show(const QString& text, std::chrono::milliseconds duration = defaultDuration,
              const QColor& background = QColor());

    // The text on show, or "" when none is.
    QString currentText() const;
    qsizetype pending() const { return m_queue.size(); }

    // The host of the window `widget` is in, or nothing.
    static NoticeHost* of(const QWidget* widget);

Q_SIGNALS:
    // A notice was asked for; it shows once those before it have ended.
    void queued(const QString& text, qint64 milliseconds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Notice {
        QString text;
        std::chrono::milliseconds duration;
        QColor background;
    };
    void showNext();
    void place();

    QQueue<Notice> m_queue;
    QLabel* m_label;
    QTimer* m_timer;
    bool m_showing = false;
};

// Shows a notice in the window of `context`; does nothing when that window has no host.
void showNotice(const QWidget* context, const QString& text,
                std::chrono::milliseconds duration = NoticeHost::defaultDuration,
                const QColor& background = QColor());
