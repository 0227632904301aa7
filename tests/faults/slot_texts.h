#pragma once

#include "slotstore.h"

#include <QString>
#include <QStringList>
#include <array>

// Two sets of six slot texts that differ in every slot, in length and in the encoding
// their files get (CP932, UTF-8 with a byte-order mark, empty), for save loops that are
// killed midway: after a kill each file must be wholly one set's text or the other's.
namespace faults {

using SlotStore::kSlotCount;
using SlotStore::SlotFileName;
using SlotStore::SlotFileNames;

inline QString Repeated(const QString& piece, int times) {
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

inline std::array<QString, kSlotCount> SlotTexts(int set) {
    using namespace Qt::Literals::StringLiterals;
    if (set == 0)
        return {u"abc"_s,
                u""_s,
                u"ぽむたろ①㈱～髙"_s,
                Repeated(u"0123456789abcdef"_s, 512),
                u"絵文字😀は UTF-8 で"_s,
                u"一行目\r\n二行目"_s};
    return {Repeated(u"長い日本語の文です。"_s, 400),
            u"x"_s,
            u""_s,
            u"short"_s,
            Repeated(u"😀🍣"_s, 250),
            u"改行なし"_s};
}

} // namespace faults
