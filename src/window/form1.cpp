#include "window/form1.h"

using namespace Qt::Literals::StringLiterals;

Form1::Form1(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(u"ぽむたろ"_s);
}
