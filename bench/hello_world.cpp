// The floor of the start-up and memory benchmark: a Qt Widgets hello world of the application's
// window size with one line edit. It prints "painted HelloWorld <monotonic ns>" once its first
// paint is done, then quits, or stays with the argument "--stay".
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>

namespace {

class Window : public QWidget {
public:
    explicit Window(bool stay) : m_stay(stay) {
        resize(1280, 800);
        auto* column = new QVBoxLayout(this);
        column->addWidget(new QLineEdit(this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_reported) return;
        m_reported = true;
        // Handled as soon as this paint cycle (children and flush) is over, as the application
        // reports its own.
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
    }

    void customEvent(QEvent*) override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("painted HelloWorld %lld\n",
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        if (!m_stay) QCoreApplication::quit();
    }

private:
    bool m_stay;
    bool m_reported = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    Window window(app.arguments().contains(QStringLiteral("--stay")));
    window.show();
    return app.exec();
}
