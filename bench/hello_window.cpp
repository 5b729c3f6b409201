// The baseline of the panel's start: a Qt hello window, a label in a window shown at once, with
// nothing else. It runs until it is told to end.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLabel hello(QStringLiteral("Hola"));
    hello.resize(300, 100);
    hello.show();
    return application.exec();
}
