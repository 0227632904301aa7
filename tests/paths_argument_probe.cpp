// A program that prints CommandArgument() of its own arguments as UTF-8, so that the
// tests can see the routine with real program arguments.
#include "common/paths.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    const QByteArray text = Module1::CommandArgument().toUtf8();
    const auto size = static_cast<std::size_t>(text.size());
    return std::fwrite(text.constData(), 1, size, stdout) == size ? 0 : 1;
}
