#include "fonts.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace Module1 {

QFont JapaneseMonospaceFont(qreal points, bool bold) {
    QFont font;
    // fontconfig answers "ＭＳ ゴシック" with a Latin face, so the Japanese faces are named.
    font.setFamilies({u"ＭＳ ゴシック"_s, u"IPAGothic"_s, u"Noto Sans Mono CJK JP"_s,
                      u"VL Gothic"_s, u"TakaoGothic"_s, u"monospace"_s});
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace Module1
