/*
 * Runs Module1's EnsureFolder and RemoveFolder against a real file system. The EnsureFolder tests
 * share a fixture with a temporary folder and Qt's Japanese texts; a BoxAnswerer built before the
 * call stands in for the user, and the boxes it saw are then compared field by field. RemoveFolder
 * is driven by a table in which each case builds its own tree, gives the path to remove and lists
 * what must stand or be gone. The results on disk are read with lstat, so a link counts as itself
 * and not as its target.
 */
#include "folders.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using testing_support::BoxAnswerer;
using testing_support::SeenBox;

// A link whose target is gone still counts as present, because lstat does not follow the last
// name. Every lstat failure reads as absent.
bool Present(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// A link to a folder is no folder here, unless the path ends in a slash, which makes the system
// resolve the link.
bool IsFolder(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A temporary folder to work in, with Qt's Japanese texts loaded as the program does.
class FoldersTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. The button texts expected below, such
    // as はい(&Y), come from qtbase_ja, so Qt's translations must be installed.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(
            japanese_.load(u"qtbase_ja"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        QCoreApplication::installTranslator(&japanese_);
    }
    // The application object outlives each test, so the translator is taken out again before the
    // fixture that owns it goes.
    void TearDown() override { QCoreApplication::removeTranslator(&japanese_); }

    // Joins the text as it is, without cleaning it, so that a final slash, a wildcard or a NUL in
    // the name reaches the code under test.
    QString Path(const QString& name) const { return dir_.path() + u'/' + name; }

    QTemporaryDir dir_;
    QTranslator japanese_;
};

// Takes the path as the caller gave it; the failure text below shows it with a slash at its end.
QString QuestionText(const QString& path) {
    return u"フォルダ \""_s + path + u"\" は存在しません。\n作成しますか？"_s;
}

// Yes must be the default button, and the format must be plain text so that markup in a folder
// name is not rendered.
void ExpectQuestionBox(const SeenBox& box, const QString& path) {
    EXPECT_EQ(box.title, u"フォルダ作成"_s);
    EXPECT_EQ(box.text, QuestionText(path));
    EXPECT_EQ(box.format, Qt::PlainText);
    EXPECT_EQ(box.icon, QMessageBox::Question);
    EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.defaultButton, QMessageBox::Yes);
    EXPECT_EQ(box.buttonTexts, (QStringList{u"はい(&Y)"_s, u"いいえ(&N)"_s}));
}

// Expects the slash in the text because EnsureFolder has already added it to the path by the time
// it reports the failure.
void ExpectFailureBox(const SeenBox& box, const QString& pathWithSlash) {
    EXPECT_EQ(box.title, u"エラー"_s);
    EXPECT_EQ(box.text, u"フォルダ \""_s + pathWithSlash + u"\" の作成に失敗しました"_s);
    EXPECT_EQ(box.format, Qt::PlainText);
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.buttonTexts, QStringList{u"OK"_s});
}

TEST_F(FoldersTest, ExistingFolderIsTrueWithoutAsking) {
    // A hidden name and one with wildcard characters must be found too, which a lookup by pattern
    // or without hidden entries would miss.
    for (const QString& name : {u"plain"_s, u".hidden"_s, u"a*?"_s})
        ASSERT_TRUE(QDir(dir_.path()).mkdir(name));
    const QString paths[] = {Path(u"plain"_s), Path(u"plain/"_s), Path(u".hidden"_s),
                             Path(u"a*?"_s), u"/"_s};
    for (const QString& given : paths) {
        // With -1 a missing folder is asked about first, with 0 or 1 it is made silently; for a
        // folder that exists the value must make no difference.
        for (const qint16 ask : {qint16(-1), qint16(0), qint16(1)}) {
            // EnsureFolder takes the path by reference and may change it, so it gets a copy and
            // `given` stays for the comparison.
            QString path = given;
            BoxAnswerer answerer;
            EXPECT_TRUE(Module1::EnsureFolder(path, ask)) << given.toStdString() << " " << ask;
            EXPECT_EQ(path, given);
            EXPECT_TRUE(answerer.seen().isEmpty()) << given.toStdString() << " " << ask;
        }
    }
}

TEST_F(FoldersTest, QuestionDecidesWhetherTheFolderIsMade) {
    // The name holds markup, which the box must show as it is.
    const QString given = Path(u"<b>新しい フォルダ&amp;"_s);
    {
        // Answering No must leave both the disk and the path untouched. The block after this one
        // relies on that, as it asks about the same folder again.
        QString path = given;
        BoxAnswerer answerer({QMessageBox::No});
        EXPECT_FALSE(Module1::EnsureFolder(path, -1));
        EXPECT_FALSE(Present(given));
        EXPECT_EQ(path, given);
        ASSERT_EQ(answerer.seen().size(), 1);
        ExpectQuestionBox(answerer.seen()[0], given);
    }
    {
        QString path = given;
        BoxAnswerer answerer({QMessageBox::Yes});
        EXPECT_TRUE(Module1::EnsureFolder(path, -1));
        EXPECT_TRUE(IsFolder(given));
        EXPECT_EQ(path, given);
        ASSERT_EQ(answerer.seen().size(), 1);
        ExpectQuestionBox(answerer.seen()[0], given);
    }
}

TEST_F(FoldersTest, SilentlyMakesOneLevelAndKeepsThePath) {
    for (const qint16 ask : {qint16(0), qint16(1)}) {
        // Each value gets a name of its own, one0 and one1, since a second round on the same name
        // would meet an existing folder and test nothing.
        const QString given = Path(u"one"_s + QString::number(ask));
        QString path = given;
        BoxAnswerer answerer;
        EXPECT_TRUE(Module1::EnsureFolder(path, ask));
        EXPECT_TRUE(IsFolder(given));
        EXPECT_EQ(path, given);
        EXPECT_TRUE(answerer.seen().isEmpty());
    }
}

TEST_F(FoldersTest, MakesEveryMissingLevelAndThePathGainsItsSlash) {
    {
        // Here the parents a and a/b are missing too. In that case the path comes back with a
        // final slash, while a path that lacks only its last level comes back unchanged.
        const QString given = Path(u"a/b/c"_s);
        QString path = given;
        BoxAnswerer answerer;
        EXPECT_TRUE(Module1::EnsureFolder(path, 0));
        EXPECT_TRUE(IsFolder(Path(u"a/b/c"_s)));
        EXPECT_EQ(path, given + u'/');
        EXPECT_TRUE(answerer.seen().isEmpty());
    }
    {
        // Asked once; the walk itself asks nothing more.
        const QString given = Path(u"x/ぽむ/たろ/"_s);
        // The path already ends in a slash, so it must come back the same and not with a second
        // one.
        QString path = given;
        BoxAnswerer answerer({QMessageBox::Yes});
        EXPECT_TRUE(Module1::EnsureFolder(path, -1));
        EXPECT_TRUE(IsFolder(given));
        EXPECT_EQ(path, given);
        ASSERT_EQ(answerer.seen().size(), 1);
        ExpectQuestionBox(answerer.seen()[0], given);
    }
    {
        // A relative path starts at the current folder.
        const QString previous = QDir::currentPath();
        // The current folder belongs to the whole process, so it is put back right after the call,
        // before the results are checked.
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        QString path = u"r1/r2/r3"_s;
        const bool made = Module1::EnsureFolder(path, 0);
        QDir::setCurrent(previous);
        EXPECT_TRUE(made);
        EXPECT_TRUE(IsFolder(Path(u"r1/r2/r3"_s)));
        // The path gains its slash but stays relative.
        EXPECT_EQ(path, u"r1/r2/r3/"_s);
    }
}

TEST_F(FoldersTest, FolderThatCannotBeMadeIsReported) {
    // Nothing can be made beneath a regular file, and /proc takes no new folders, so these paths
    // fail even when the tests run as root.
    testing_support::WriteBytes(Path(u"file"_s), "x");
    const QString cannot[] = {Path(u"file/sub"_s), Path(u"file/sub/deeper"_s),
                              u"/proc/pomutaro-folders-test"_s,
                              u"/proc/pomutaro-folders-test/sub"_s};
    for (const QString& given : cannot) {
        SCOPED_TRACE(given.toStdString());
        {
            QString path = given;
            // The answers are given in the order of the boxes: Yes to the question, then OK to the
            // failure message.
            BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
            EXPECT_FALSE(Module1::EnsureFolder(path, -1));
            // A failed call adds the slash even where only one level is missing: file/sub comes
            // back as file/sub/.
            EXPECT_EQ(path, given + u'/');
            ASSERT_EQ(answerer.seen().size(), 2);
            ExpectQuestionBox(answerer.seen()[0], given);
            ExpectFailureBox(answerer.seen()[1], given + u'/');
        }
        {
            QString path = given;
            // With 0 the failure is silent as well: no box appears, and only the return value
            // tells of it.
            BoxAnswerer answerer;
            EXPECT_FALSE(Module1::EnsureFolder(path, 0));
            EXPECT_EQ(path, given + u'/');
            EXPECT_TRUE(answerer.seen().isEmpty());
        }
        EXPECT_FALSE(Present(given));
    }
}

TEST_F(FoldersTest, NameThatIsNoFolderIsNotTakenForOne) {
    // An existing file is not the folder asked for, and a NUL would cut the name short.
    testing_support::WriteBytes(Path(u"file"_s), "x");
    // Passed on as a C string, the second name would end at the NUL and a folder called "cut"
    // would appear; the loop checks that none does.
    const QString names[] = {Path(u"file"_s), Path(u"cut"_s) + QChar(u'\0') + u"off"_s};
    for (const QString& given : names) {
        QString path = given;
        EXPECT_FALSE(Module1::EnsureFolder(path, 0));
        EXPECT_FALSE(IsFolder(Path(u"file"_s)));
        EXPECT_FALSE(Present(Path(u"cut"_s)));
    }
    // The file that stood in the way must keep its content.
    EXPECT_EQ(testing_support::ReadBytes(Path(u"file"_s)), "x");
}

// One RemoveFolder case: `arrange` builds entries under the base folder and gives the
// path to remove; afterwards `kept` must still stand and `gone` must not (relative
// to the base).
struct RemoveCase {
    const char* name;
    // Runs with the test's empty temporary folder as base. The path it returns is passed to
    // RemoveFolder as it is, with any final slash, dot or NUL.
    std::function<QString(const QString& base)> arrange;
    // Concerns the reported outcome only: a case may fail and still have deleted some files, or
    // succeed without deleting anything.
    bool fails;
    QStringList kept;
    QStringList gone;
};

// Each file holds its own name as its content. Callers make the folders first.
void MakeFiles(const QString& base, const QStringList& names) {
    for (const QString& name : names)
        testing_support::WriteBytes(base + u'/' + name, name.toUtf8());
}

// A failed ASSERT leaves only this helper, not the caller, but it still marks the test as failed.
void MakeFolders(const QString& base, const QStringList& names) {
    for (const QString& name : names)
        ASSERT_TRUE(QDir(base).mkpath(name)) << name.toStdString();
}

// Both ends are built from the base, so the link's target is an absolute path and resolves from
// whichever folder the link lies in.
void MakeLink(const QString& base, const QString& target, const QString& link) {
    ASSERT_TRUE(QFile::link(base + u'/' + target, base + u'/' + link)) << link.toStdString();
}

// The names include one without an extension and one with two dots, so a removal that matched only
// a certain form of name would leave something behind and fail.
QString PlainFiles(const QString& base) {
    MakeFolders(base, {u"f"_s, u"other"_s});
    MakeFiles(base,
              {u"f/a.txt"_s, u"f/README"_s, u"f/ぽむ.dat"_s, u"f/x.y.z"_s, u"other/keep.txt"_s});
    return base + u"/f"_s;
}

// The rows together set the rule: plain files directly in the folder are deleted, then the folder
// itself if nothing is left in it. Subfolders, hidden files and links to folders are left alone
// and make the removal fail.
const RemoveCase kRemoveCases[] = {
    {"plain files", PlainFiles, false, {u"other/keep.txt"_s}, {u"f"_s}},
    {"plain files, final slash",
     [](const QString& b) { return PlainFiles(b) + u'/'; },
     false,
     {u"other/keep.txt"_s},
     {u"f"_s}},
    {"missing path",
     [](const QString& b) { return PlainFiles(b) + u"/missing"_s; },
     false,
     {u"f/a.txt"_s, u"other/keep.txt"_s},
     {}},
    {"subfolder inside",
     [](const QString& b) {
         // RemoveFolder does not go into sub, yet a.txt beside it is already gone when the failure
         // is reported.
         MakeFolders(b, {u"f/sub"_s});
         MakeFiles(b, {u"f/a.txt"_s, u"f/sub/inner.txt"_s});
         return b + u"/f"_s;
     },
     true,
     {u"f/sub/inner.txt"_s},
     {u"f/a.txt"_s}},
    {"hidden file inside",
     [](const QString& b) {
         // The hidden file is not deleted, so the folder is not empty and stays.
         MakeFolders(b, {u"f"_s});
         MakeFiles(b, {u"f/a.txt"_s, u"f/.keep"_s});
         return b + u"/f"_s;
     },
     true,
     {u"f/.keep"_s},
     {u"f/a.txt"_s}},
    {"link to a file outside",
     [](const QString& b) {
         // The link is deleted like a file, and its target must survive.
         MakeFolders(b, {u"f"_s});
         MakeFiles(b, {u"target.txt"_s, u"f/a.txt"_s});
         MakeLink(b, u"target.txt"_s, u"f/link.txt"_s);
         return b + u"/f"_s;
     },
     false,
     {u"target.txt"_s},
     {u"f"_s}},
    {"link to a folder outside",
     [](const QString& b) {
         // A link to a folder is neither followed nor deleted, so it keeps f from being removed.
         MakeFolders(b, {u"f"_s, u"outside"_s});
         MakeFiles(b, {u"outside/o.txt"_s, u"f/a.txt"_s});
         MakeLink(b, u"outside"_s, u"f/dirlink"_s);
         return b + u"/f"_s;
     },
     true,
     {u"outside/o.txt"_s, u"f/dirlink"_s},
     {u"f/a.txt"_s}},
    {"folder given as a link",
     [](const QString& b) {
         // With the final slash the system would resolve the link to real, so this row guards the
         // files of the folder it points to.
         MakeFolders(b, {u"real"_s});
         MakeFiles(b, {u"real/a.txt"_s});
         MakeLink(b, u"real"_s, u"f"_s);
         return b + u"/f/"_s;
     },
     true,
     {u"real/a.txt"_s, u"f"_s},
     {}},
    {"hidden folder is passed over",
     [](const QString& b) {
         // Without a final slash a hidden folder is skipped and reported as success; the next row
         // shows that the slash makes the difference.
         MakeFolders(b, {u".f"_s});
         MakeFiles(b, {u".f/a.txt"_s});
         return b + u"/.f"_s;
     },
     false,
     {u".f/a.txt"_s},
     {}},
    {"hidden folder named with its final slash",
     [](const QString& b) {
         MakeFolders(b, {u".f"_s});
         MakeFiles(b, {u".f/a.txt"_s});
         return b + u"/.f/"_s;
     },
     false,
     {},
     {u".f"_s}},
    {"wildcards in the folder name are literal",
     [](const QString& b) {
         // Read as a pattern, x* would match xyz too and take b.txt with it.
         MakeFolders(b, {u"x*"_s, u"xyz"_s});
         MakeFiles(b, {u"x*/a.txt"_s, u"xyz/b.txt"_s});
         return b + u"/x*"_s;
     },
     false,
     {u"xyz/b.txt"_s},
     {u"x*"_s}},
    {"a file, not a folder",
     [](const QString& b) {
         MakeFiles(b, {u"file.txt"_s});
         return b + u"/file.txt"_s;
     },
     true,
     {u"file.txt"_s},
     {}},
    {"dot is a hidden name, passed over",
     [](const QString& b) { return PlainFiles(b) + u"/."_s; },
     false,
     {u"f/a.txt"_s},
     {}},
    {"dot with a final slash is refused",
     [](const QString& b) { return PlainFiles(b) + u"/./"_s; },
     true,
     {u"f/a.txt"_s},
     {}},
    {"a name with a NUL names nothing",
     [](const QString& b) { return PlainFiles(b) + QChar(u'\0') + u"x"_s; },
     false,
     {u"f/a.txt"_s},
     {}},
};

TEST(RemoveFolder, Table) {
    for (const RemoveCase& c : kRemoveCases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no row sees what an earlier one left.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = c.arrange(dir.path());
        const Module1::Outcome outcome = Module1::RemoveFolder(path);
        EXPECT_EQ(!outcome.ok, c.fails) << outcome.error.toStdString();
        // The error text must be filled exactly when the removal failed.
        EXPECT_EQ(outcome.error.isEmpty(), outcome.ok);
        for (const QString& name : c.kept)
            EXPECT_TRUE(Present(dir.path() + u'/' + name)) << name.toStdString();
        for (const QString& name : c.gone)
            EXPECT_FALSE(Present(dir.path() + u'/' + name)) << name.toStdString();
    }
}

} // namespace
