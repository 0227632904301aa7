// desktop_wallpaper_probe [PICTURE TILE]: runs GetWallpaper and, when given a picture,
// SetWallpaper in a process of its own, so that a test can choose the environment
// GSettings starts with. Prints "set=1" or "set=0" and then "get=" and the picture.
#include "desktop.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc == 3) {
        const bool stored = Module1::SetWallpaper(QFile::decodeName(argv[1]),
                                                  static_cast<qint16>(std::atoi(argv[2])));
        std::printf("set=%d\n", stored ? 1 : 0);
    }
    std::printf("get=%s\n", QFile::encodeName(Module1::GetWallpaper()).constData());
    return 0;
}
