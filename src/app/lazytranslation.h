#pragma once

#include <QString>
#include <QTranslator>
#include <memory>
#include <mutex>

// A translation file that is read only when a text is first asked of it. Qt asks for its
// own texts (dialog buttons, the edit menu) only once such a control is made, so a start
// that shows none never maps the file. Qt's one question at every change of language,
// the direction of the layout, is answered from the language given, without the file.
class LazyTranslation : public QTranslator {
public:
    // The translation `name` (as QTranslator::load takes it) in `folder`, of a language
    // written in `direction`.
    LazyTranslation(QString name, QString folder, Qt::LayoutDirection direction);
    ~LazyTranslation() override;

    [[nodiscard]] QString translate(const char* context, const char* sourceText,
                                    const char* disambiguation, int n) const override;
    // Not known to be empty until read: Qt asks it.
    [[nodiscard]] bool isEmpty() const override { return false; }

private:
    const QTranslator* Loaded() const;

    QString name_;
    QString folder_;
    Qt::LayoutDirection direction_;
    mutable std::once_flag loadOnce_;
    mutable std::unique_ptr<QTranslator> loaded_; // null when the file could not be read
};
