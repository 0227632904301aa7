// Qt's own texts in Japanese, read from Qt's translation file only when a text is first
// asked for; the layout direction, asked at every start, is answered without it.
#include "lazytranslation.h"

#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr char kLayoutContext[] = "QGuiApplication";
constexpr char kLayoutQuestion[] = "QT_LAYOUT_DIRECTION";

QString Cancel(const LazyTranslation& translation) {
    return translation.translate("QPlatformTheme", "Cancel", nullptr, -1);
}

// A folder holding a copy of Qt's Japanese translation, which a test may take away.
class LazyTranslationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        const QString installed =
            QLibraryInfo::path(QLibraryInfo::TranslationsPath) + u"/qtbase_ja.qm"_s;
        ASSERT_TRUE(QFile::copy(installed, File())) << qPrintable(installed);
    }
    QString Folder() const { return folder_.path(); }
    QString File() const { return folder_.filePath(u"qtbase_ja.qm"_s); }

private:
    QTemporaryDir folder_;
};

TEST_F(LazyTranslationTest, TheLayoutDirectionIsAnsweredWithoutTheFile) {
    const struct {
        Qt::LayoutDirection direction;
        QString answer;
    } cases[] = {{Qt::LeftToRight, u"LTR"_s}, {Qt::RightToLeft, u"RTL"_s}};
    for (const auto& [direction, answer] : cases) {
        SCOPED_TRACE(answer.toStdString());
        const LazyTranslation translation(u"qtbase_ja"_s, Folder(), direction);
        EXPECT_EQ(translation.translate(kLayoutContext, kLayoutQuestion, nullptr, -1), answer);
        // The file was not read for it: taken away now, it is missed at the first text.
        ASSERT_TRUE(QFile::rename(File(), File() + u".away"_s));
        EXPECT_EQ(Cancel(translation), QString());
        ASSERT_TRUE(QFile::rename(File() + u".away"_s, File()));
    }
}

TEST_F(LazyTranslationTest, TheFileIsReadAtTheFirstTextAndKept) {
    const LazyTranslation translation(u"qtbase_ja"_s, Folder(), Qt::LeftToRight);
    EXPECT_EQ(Cancel(translation), u"キャンセル"_s);
    ASSERT_TRUE(QFile::remove(File()));
    EXPECT_EQ(Cancel(translation), u"キャンセル"_s);
    EXPECT_EQ(translation.translate("QPlatformTheme", "OK", nullptr, -1), u"OK"_s);
}

TEST_F(LazyTranslationTest, WithoutTheFileTextsStayAsQtWroteThem) {
    ASSERT_TRUE(QFile::remove(File()));
    const LazyTranslation translation(u"qtbase_ja"_s, Folder(), Qt::LeftToRight);
    EXPECT_EQ(Cancel(translation), QString()); // Qt then shows its own "Cancel"
    EXPECT_FALSE(translation.isEmpty());
}

} // namespace
