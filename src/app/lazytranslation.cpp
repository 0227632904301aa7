#include "lazytranslation.h"

#include <QByteArrayView>
#include <utility>

using namespace Qt::Literals::StringLiterals;

LazyTranslation::LazyTranslation(QString name, QString folder, Qt::LayoutDirection direction)
    : name_(std::move(name)), folder_(std::move(folder)), direction_(direction) {}

LazyTranslation::~LazyTranslation() = default;

// Qt may ask from several threads at once: the file is read by the first, once.
const QTranslator* LazyTranslation::Loaded() const {
    std::call_once(loadOnce_, [this] {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(name_, folder_))
            loaded_ = std::move(translator);
    });
    return loaded_.get();
}

QString LazyTranslation::translate(const char* context, const char* sourceText,
                                   const char* disambiguation, int n) const {
    // Qt's question at every change of language: "LTR" or "RTL".
    if (QByteArrayView(context) == "QGuiApplication" &&
        QByteArrayView(sourceText) == "QT_LAYOUT_DIRECTION")
        return direction_ == Qt::RightToLeft ? u"RTL"_s : u"LTR"_s;
    const QTranslator* loaded = Loaded();
    return loaded != nullptr ? loaded->translate(context, sourceText, disambiguation, n)
                             : QString();
}
