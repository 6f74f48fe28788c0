#pragma once

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <stdexcept>

#include "core_services.h"
#include "ui/navigator.h"
#include "ui/notices.h"

// The application's objects as main builds them (with an in-memory secret store), in a window
// with a navigator attached to navigatorKey and a notice host.
struct AppHarness : CoreServices {
    QWidget window;
    Navigator* navigator = new Navigator(&window);
    NoticeHost* notices = nullptr;
    QStringList noticesAsked;       // every notice asked for, in order, shown yet or not
    QList<qint64> noticeDurations;  // and how long each shows, in milliseconds

    AppHarness() {
        installHook();
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        notices = new NoticeHost(&window);
        QObject::connect(notices, &NoticeHost::queued, notices,
                         [this](const QString& text, qint64 milliseconds) {
                             noticesAsked.append(text);
                             noticeDurations.append(milliseconds);
                         });
        navigatorKey().attach(navigator);
        window.resize(1280, 800);
    }
    ~AppHarness() { navigatorKey().attach(nullptr); }

    // How long the last notice with `text` shows (milliseconds), or -1 when none was asked for.
    qint64 noticeDuration(const QString& text) const {
        const qsizetype at = noticesAsked.lastIndexOf(text);
        return at < 0 ? -1 : noticeDurations.at(at);
    }

    // The labels under `root` (dialogs included) that read `text` as markup: they show it in
    // another format than plain text, so "<b>x</b>" would show a bold x.
    static QStringList labelsReadingMarkup(const QObject& root, const QString& text) {
        QStringList found;
        for (const QLabel* label : root.findChildren<QLabel*>())
            if (label->text().contains(text) && label->textFormat() != Qt::PlainText)
                found.append(label->objectName());
        return found;
    }

    QString topName() const {
        QWidget* top = navigator->top();
        return top ? top->objectName() : QString();
    }
    // A widget of the route on show (a page being replaced may still exist until deleted).
    template <typename T>
    T* find(const QString& name) const {
        if (QWidget* top = navigator->top()) {
            if (top->objectName() == name) return qobject_cast<T*>(top);
            return top->findChild<T*>(name);
        }
        return window.findChild<T*>(name);
    }
    // The same, failing the test with the widget's name when there is none.
    template <typename T = QWidget>
    T* require(const QString& name) const {
        if (T* found = find<T>(name)) return found;
        const QByteArray message = "no widget named " + name.toUtf8() + " on show";
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        throw std::runtime_error(message.toStdString());
    }
    // Clicks a widget found by name, in its centre.
    void click(const QString& name) const {
        QWidget* target = require<QWidget>(name);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    }
};
