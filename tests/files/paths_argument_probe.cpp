// A program that prints CommandArgument() of its own arguments as UTF-8, so that the
// tests can see the routine with real program arguments. It is a widget application,
// which takes Qt's own options (-platform, -style, ...) out of its arguments.
#include "paths.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    const QApplication app(argc, argv);
    const QByteArray text = Module1::CommandArgument().toUtf8();
    const auto size = static_cast<std::size_t>(text.size());
    return std::fwrite(text.constData(), 1, size, stdout) == size ? 0 : 1;
}
