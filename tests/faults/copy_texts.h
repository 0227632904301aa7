#pragma once

#include <QPoint>
#include <QString>

// What each copy of the two-copies test puts in its slots and where it moves: every
// slot's text tells the copy, the round and the slot, and the two copies' files differ
// in length and encoding (CP932; UTF-8 with a byte-order mark), so that a file mixed of
// both could never pass for either.
namespace faults {

inline QString CopyText(int copy, int round, int slot) {
    const QString tag =
        QStringLiteral("コピー%1 回%2 スロット%3 ").arg(copy).arg(round).arg(slot + 1);
    return copy == 0 ? tag.repeated(300) : tag.repeated(250) + QStringLiteral("😀");
}

inline QPoint CopyPosition(int copy, int round) {
    return {copy == 0 ? 100 + round : 400 + round, copy == 0 ? 120 : 320};
}

} // namespace faults
