#pragma once

#include <QFont>

namespace Module1 {

// The window's Japanese monospaced face at `points`: "ＭＳ ゴシック" as designed, then
// the Japanese monospaced faces that fontconfig may have in its place (IPAGothic, Noto
// Sans Mono CJK JP, ...), then any monospaced face.
QFont JapaneseMonospaceFont(qreal points, bool bold);

} // namespace Module1
