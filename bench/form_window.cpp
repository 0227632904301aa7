// The floor reference: the same Qt controls as ぽむたろ's window, made of nothing but Qt —
// a main window with the two menus, six black one-line boxes holding the texts given on
// the command line, in the same Japanese font, and six "←" buttons — with none of the
// program's own work (no files, settings, translation, icon or clipboard). What this
// costs over bench/bare_window.cpp is what Qt needs to show such a window at all.
#include "fonts.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <limits>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(u"ぽむたろ"_s);
    QMenu* file = window.menuBar()->addMenu(u"ふぁいる"_s);
    file->addAction(u"せーぶ"_s);
    file->addSeparator();
    file->addAction(u"とじる"_s);
    window.menuBar()->addMenu(u"せってい"_s)->addAction(u"いちばん上"_s);

    auto* client = new QWidget(&window);
    window.setCentralWidget(client);
    QPalette colours;
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, Qt::white);
    const QStringList texts = QApplication::arguments().mid(1);
    for (int row = 0; row < 6; ++row) {
        auto* box = new QLineEdit(texts.value(row), client);
        box->setGeometry(8, row * 32, 113, 27);
        box->setPalette(colours);
        box->setFont(Module1::JapaneseMonospaceFont(14.25, false));
        box->setMaxLength(std::numeric_limits<int>::max());
        auto* button = new QPushButton(u"←"_s, client);
        button->setGeometry(128, row * 32, 33, 27);
        button->setFont(Module1::JapaneseMonospaceFont(12, true));
    }
    window.setFixedSize(166, window.menuBar()->sizeHint().height() + 190);
    window.show();
    return QApplication::exec();
}
