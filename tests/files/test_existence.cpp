/*
 * Checks name matching and file lookup in Module1 against real entries on disk. A table drives the
 * matcher alone, with no file system involved. The fixture then builds a fresh temporary folder
 * for each of its tests, and these pass full paths under it to the two existence tests and to the
 * directory search. The last two tests need no fixture: one changes the process's current folder
 * for a while, the other asks about the root folder.
 */
#include "existence.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using Module1::EntryKinds;

namespace {

TEST(MatchesWildcard, Table) {
    struct Case {
        const char16_t* name;
        const char16_t* pattern;
        bool matches;
    };
    // Matching is case-sensitive, and a pattern's ".*" also accepts a name with no dot: "README"
    // matches both "*.*" and "README.*". Each "?" needs a character of its own, so "data?.dat"
    // takes "data1.dat" but not "data12.dat".
    const Case cases[] = {
        {u"data1.dat", u"data1.dat", true},
        {u"data1.dat", u"DATA1.DAT", false},
        {u"data1.dat", u"*", true},
        {u"data1.dat", u"*.*", true},
        {u"README", u"*.*", true},
        {u"README", u"README.*", true},
        {u"data1.dat", u"data?.dat", true},
        {u"data12.dat", u"data?.dat", false},
        {u"data1.dat", u"*.txt", false},
        {u"data1.dat", u"d*a*.d*t", true},
        {u"a", u"??", false},
        {u"", u"*", true},
        {u"ぽむたろ.txt", u"ぽ*ろ.txt", true},
        {u"abc", u"a*b*c*d", false},
        {u"*a", u"*", true},     // a "*" in the name is no wildcard
        {u"a.*b", u"*.*", true}, // the pattern's "*" still matches past it
        {u"x*y", u"x*", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Module1::MatchesWildcard(QStringView(c.name), QStringView(c.pattern)), c.matches)
            << QString::fromUtf16(c.name).toStdString() << " vs "
            << QString::fromUtf16(c.pattern).toStdString();
    }
}

// A folder with files, a subfolder, hidden entries, a FIFO and links.
class ExistenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        testing_support::WriteBytes(Path(u"data1.dat"_s), "abc");
        testing_support::WriteBytes(Path(u"ぽむ.txt"_s), "x");
        testing_support::WriteBytes(Path(u".hidden"_s), "x");
        ASSERT_TRUE(QDir(dir_.path()).mkdir(u"sub"_s));
        ASSERT_TRUE(QDir(dir_.path()).mkdir(u".hiddendir"_s));
        // A FIFO is neither a regular file nor a folder, so it has to stay out of both kinds of
        // result.
        ASSERT_EQ(::mkfifo(QFile::encodeName(Path(u"fifo"_s)).constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(Path(u"data1.dat"_s), Path(u"filelink"_s)));
        // Nothing creates "nowhere", so this link has no target and must count as missing, unlike
        // "filelink".
        ASSERT_TRUE(QFile::link(Path(u"nowhere"_s), Path(u"dangling"_s)));
    }
    // Plain joining keeps a trailing slash, wildcards and an embedded NUL as the test wrote them.
    QString Path(const QString& name) const { return dir_.path() + u'/' + name; }

    QTemporaryDir dir_;
};

TEST_F(ExistenceTest, FileAndFolderTests) {
    struct Case {
        QString name;
        bool asFile;
        bool asFileOrFolder;
    };
    // A trailing slash asks for a folder, so "data1.dat/" fails although the file exists. Hidden
    // entries stay unseen even when a pattern spells out the dot, as ".h*" does.
    const Case cases[] = {
        {u"data1.dat"_s, true, true},
        {u"ぽむ.txt"_s, true, true},
        {u"missing"_s, false, false},
        {u"sub"_s, false, true},
        {u"sub/"_s, false, true},
        {u"missing/"_s, false, false},
        {u"data1.dat/"_s, false, false},
        {u".hidden"_s, false, false},
        {u".hiddendir"_s, false, false},
        {u"fifo"_s, false, false},
        {u"filelink"_s, true, true},
        {u"dangling"_s, false, false},
        {u"*"_s, true, true},
        {u"*.*"_s, true, true},
        {u"data?.dat"_s, true, true},
        {u"s?b"_s, false, true},
        {u"*.zip"_s, false, false},
        {u".h*"_s, false, false},
        {u"fif?"_s, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Module1::ExistsAsFile(Path(c.name)), c.asFile) << c.name.toStdString();
        EXPECT_EQ(Module1::ExistsAsFileOrFolder(Path(c.name)), c.asFileOrFolder)
            << c.name.toStdString();
    }
}

TEST_F(ExistenceTest, EmptyNameNamesNothing) {
    EXPECT_FALSE(Module1::ExistsAsFile(QString()));
    EXPECT_FALSE(Module1::ExistsAsFileOrFolder(QString()));
    EXPECT_TRUE(Module1::SearchDirectory(QString(), EntryKinds::FilesAndFolders).isEmpty());
}

TEST_F(ExistenceTest, NameWithNulNamesNothing) {
    // Cut at the NUL, as a C string would be, this path would name the existing data1.dat and the
    // checks would wrongly succeed.
    const QString cut = Path(u"data1.dat"_s) + QChar(u'\0') + u"x"_s;
    EXPECT_FALSE(Module1::ExistsAsFile(cut));
    EXPECT_FALSE(Module1::ExistsAsFileOrFolder(dir_.path() + QChar(u'\0') + u"/"_s));
    EXPECT_TRUE(Module1::SearchDirectory(cut, EntryKinds::Files).isEmpty());
}

TEST_F(ExistenceTest, WildcardsInTheFolderPartAreLiteral) {
    // Were "s*" expanded to "sub", the path would lead back to data1.dat and be found.
    EXPECT_FALSE(Module1::ExistsAsFile(dir_.path() + u"/s*/../data1.dat"_s));
    EXPECT_FALSE(Module1::ExistsAsFileOrFolder(dir_.path() + u"/*/"_s));
    // Must come after the check above, which relies on no folder being literally named "*".
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"*"_s));
    EXPECT_TRUE(Module1::ExistsAsFileOrFolder(dir_.path() + u"/*/"_s));
}

TEST_F(ExistenceTest, SearchYieldsStoredNames) {
    QStringList files = Module1::SearchDirectory(Path(u"*"_s), EntryKinds::Files);
    // Sorted so that the comparison does not depend on the order of the listing.
    files.sort();
    EXPECT_EQ(files, (QStringList{u"data1.dat"_s, u"filelink"_s, u"ぽむ.txt"_s}));
    // With a trailing slash the folder itself is reported as "."; without one, by its own name.
    EXPECT_EQ(Module1::SearchDirectory(Path(u"sub/"_s), EntryKinds::FilesAndFolders),
              QStringList{u"."_s});
    EXPECT_EQ(Module1::SearchDirectory(Path(u"sub"_s), EntryKinds::FilesAndFolders),
              QStringList{u"sub"_s});
    EXPECT_TRUE(Module1::SearchDirectory(Path(u"sub"_s), EntryKinds::Files).isEmpty());
}

TEST(ExistenceRelative, NameWithoutFolderSearchesTheCurrentFolder) {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    testing_support::WriteBytes(u"here.txt"_s, "x");
    EXPECT_TRUE(Module1::ExistsAsFile(u"here.txt"_s));
    EXPECT_TRUE(Module1::ExistsAsFile(u"h*"_s));
    // The current folder belongs to the whole process, so it is put back before later tests run
    // and before the temporary folder is removed.
    QDir::setCurrent(previous);
}

TEST(ExistenceRoot, RootFolderExists) {
    EXPECT_TRUE(Module1::ExistsAsFileOrFolder(u"/"_s));
    EXPECT_FALSE(Module1::ExistsAsFile(u"/"_s));
}

} // namespace
