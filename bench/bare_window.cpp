// The reference for start-up time and memory: the plainest Qt Widgets window, of the same
// size as ぽむたろ's, built with the same compiler flags as the program.
#include <QApplication>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(u"bare"_s);
    window.resize(166, 210);
    window.show();
    return QApplication::exec();
}
