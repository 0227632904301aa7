/*
 * Checks the path helpers of Module1 with tables of input and expected result, run against real
 * folders, processes and environment variables. The lookups need files that exist, so their tests
 * build them under a QTemporaryDir that goes away with the test. Lookup in the wrong case needs
 * another file system: FatVolume makes and mounts a FAT image, and its test is skipped when that
 * ends in a reason instead. The tests share one process, so those that change its working folder
 * or environment put the old state back through a guard or destructor. Command-line arguments are
 * tested through a separate probe process.
 */
#include "existence.h"
#include "paths.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

std::string Show(const QString& text) {
    return text.toStdString();
}

TEST(AddBackslash, Table) {
    // The separator added is '/', and a text already ending in one stays as it is. Empty text
    // becomes "/", the root, rather than staying empty.
    const std::pair<QString, QString> cases[] = {
        {u"/home/user"_s, u"/home/user/"_s},
        {u"/home/user/"_s, u"/home/user/"_s},
        {u"data"_s, u"data/"_s},
        {u"/"_s, u"/"_s},
        {QString(), u"/"_s},
        {u"ぽむたろ"_s, u"ぽむたろ/"_s},
    };
    // A null QString equals an empty one, so a QString() in these tables asks only for no
    // characters, not for a null result.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Module1::AddBackslash(text), expected) << Show(text);
}

TEST(QuoteText, Table) {
    // The first character alone decides: text opening with a quote comes back untouched even when
    // it is never closed, while `close only"` gains a quote at both ends and so ends in two.
    const std::pair<QString, QString> cases[] = {
        {u"word"_s, u"\"word\""_s},
        {u"two words"_s, u"\"two words\""_s},
        {u"\"already\""_s, u"\"already\""_s},
        {u"\"open only"_s, u"\"open only"_s},
        {u"close only\""_s, u"\"close only\"\""_s},
        // The empty text is quoted like any other: an empty argument.
        {QString(), u"\"\""_s},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Module1::QuoteText(text), expected) << Show(text);
}

TEST(CutAtNul, Table) {
    // Text without a NUL gives nothing, not the text itself, so an empty result can mean no NUL, a
    // NUL in first place or empty input. The _s literals carry their length, which keeps the
    // characters after an embedded NUL.
    const std::pair<QString, QString> cases[] = {
        {u"abc\0def"_s, u"abc"_s}, {u"abc\0def\0ghi"_s, u"abc"_s}, {u"abc\0"_s, u"abc"_s},
        {u"\0abc"_s, QString()},   {u"no nul here"_s, QString()},  {QString(), QString()},
    };
    for (const auto& [text, expected] : cases) {
        const QString result = Module1::CutAtNul(text);
        EXPECT_EQ(result, expected) << Show(text);
        EXPECT_FALSE(result.contains(QChar(u'\0')));
    }
}

TEST(ParentFolder, Table) {
    // With the six characters of "/home/" this makes a path of 261, just what the search covers.
    // In the later cases, a slash followed by 260 characters is the 261st from the end and is
    // found; followed by 261 it is the 262nd, and the result is empty.
    const QString name255(255, u'n');
    const std::pair<QString, QString> cases[] = {
        {u"/home/user/file.txt"_s, u"/home/user/"_s},
        {u"/home/user/"_s, u"/home/user/"_s},
        {u"/home/user//"_s, u"/home/user//"_s},
        {u"/file.txt"_s, u"/"_s},
        {u"/"_s, u"/"_s},
        {u"data/file.txt"_s, u"data/"_s},
        {u"file.txt"_s, QString()},
        {QString(), QString()},
        {u"/home/ぽむ/たろ.txt"_s, u"/home/ぽむ/"_s},
        // The longest file name still finds its folder.
        {u"/home/"_s + name255, u"/home/"_s},
        // The separator is looked for within the last 261 characters only.
        {u"/"_s + QString(260, u'x'), u"/"_s},
        {u"/"_s + QString(261, u'x'), QString()},
        {u"/a/"_s + QString(260, u'x'), u"/a/"_s},
    };
    // Some paths here run past 260 characters, so a failure shows only the first 40.
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Module1::ParentFolder(path), expected) << Show(path.left(40));
}

TEST(ShortPath, Table) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + u"/Long File Name.txt"_s;
    testing_support::WriteBytes(file, "x");
    const QString hidden = dir.path() + u"/.hidden"_s;
    testing_support::WriteBytes(hidden, "x");
    // An existing path comes back as typed, trailing slash on a folder included; anything else
    // gives nothing. The case with a NUL matters because a C call would stop at it and find the
    // real file. The '*' is not expanded here, unlike in TrueCasePath.
    const std::pair<QString, QString> cases[] = {
        {file, file},
        {dir.path(), dir.path()},
        {dir.path() + u'/', dir.path() + u'/'},
        {hidden, hidden},
        {dir.path() + u"/missing.txt"_s, QString()},
        {file + u'/', QString()},
        {file + QChar(u'\0') + u"x"_s, QString()},
        {dir.path() + u"/*"_s, QString()},
        {QString(), QString()},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Module1::ShortPath(path), expected) << Show(path);
}

// Paths below one folder: `typed` is looked up, `expected` is what must come back (the
// empty text for "nothing").
struct TrueCaseCase {
    QString typed;
    QString expected;
};

void ExpectTrueCase(const QString& base, const std::vector<TrueCaseCase>& cases) {
    for (const TrueCaseCase& c : cases) {
        // An empty expectation has to stay empty: with the base put in front, a case for "nothing"
        // would ask for the base folder instead.
        const QString expected = c.expected.isEmpty() ? QString() : base + c.expected;
        EXPECT_EQ(Module1::TrueCasePath(base + c.typed), expected) << Show(base + c.typed);
    }
}

class TrueCasePathTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no case is tried against a
    // half-built tree. mkpath makes the parents too, which is where Data comes from.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(u"Data/SubFolder"_s));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(u".hidden"_s));
        testing_support::WriteBytes(dir_.path() + u"/Data/SubFolder/MixedCase.Txt"_s, "x");
        testing_support::WriteBytes(dir_.path() + u"/.hidden/Inner.txt"_s, "x");
        testing_support::WriteBytes(dir_.path() + u"/Data/ぽむたろ.txt"_s, "x");
    }

    QTemporaryDir dir_;
};

TEST_F(TrueCasePathTest, CaseSensitiveFolderGivesExistingPathsAsStored) {
    // Repeated slashes collapse and trailing ones go, ".." stays as typed, and a '*' is matched
    // against the stored names. A trailing slash after a file gives nothing, but after .hidden it
    // makes the difference between found and not found. The wrong-case rows hold only when the
    // temporary folder is on a case-sensitive file system.
    ExpectTrueCase(dir_.path(),
                   {
                       {u"/Data/SubFolder/MixedCase.Txt"_s, u"/Data/SubFolder/MixedCase.Txt"_s},
                       {u"/Data/SubFolder"_s, u"/Data/SubFolder"_s},
                       {u"/Data/SubFolder/"_s, u"/Data/SubFolder"_s},
                       {u"/Data//SubFolder///"_s, u"/Data/SubFolder"_s},
                       {u"/Data/ぽむたろ.txt"_s, u"/Data/ぽむたろ.txt"_s},
                       {u"/Data/Sub*"_s, u"/Data/SubFolder"_s},
                       {u"/Data/SubFolder/../ぽむ*"_s, u"/Data/SubFolder/../ぽむたろ.txt"_s},
                       // Dot-names never count, but a path through one exists.
                       {u"/.hidden/Inner.txt"_s, u"/.hidden/Inner.txt"_s},
                       {u"/.hidden/"_s, u"/.hidden"_s},
                       {u"/.hidden"_s, QString()},
                       // Another case names nothing here.
                       {u"/data/subfolder/mixedcase.txt"_s, QString()},
                       {u"/Data/missing.txt"_s, QString()},
                       {u"/Data/SubFolder/MixedCase.Txt/"_s, QString()},
                   });
}

TEST_F(TrueCasePathTest, RelativePathStaysRelative) {
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    // The working folder belongs to the whole process, so later tests would inherit it. The guard
    // runs when the body ends, before the fixture removes dir_, so the process has left that
    // folder by then.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    ExpectTrueCase(QString(),
                   {
                       {u"Data/SubFolder/MixedCase.Txt"_s, u"Data/SubFolder/MixedCase.Txt"_s},
                       {u"Data/SubFolder/"_s, u"Data/SubFolder"_s},
                       {u"Data"_s, u"Data"_s},
                       {u"./Data/SubFolder"_s, u"./Data/SubFolder"_s},
                       {u"data"_s, QString()},
                   });
}

TEST(TrueCasePathRoot, RootAndNothing) {
    // The root keeps its slash, although trailing slashes are dropped from other paths; "//"
    // collapses to the same single one.
    EXPECT_EQ(Module1::TrueCasePath(u"/"_s), u"/"_s);
    EXPECT_EQ(Module1::TrueCasePath(u"//"_s), u"/"_s);
    EXPECT_EQ(Module1::TrueCasePath(QString()), QString());
}

// Runs `program` with `arguments` to its end; the error text, empty on success.
QString Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Tells mtools to skip most of its sanity checks of the FAT layout when mmd and mcopy open the
    // image.
    environment.insert(u"MTOOLS_SKIP_CHECK"_s, u"1"_s);
    process.setProcessEnvironment(environment);
    // Puts standard error into the same stream, so the readAll() below returns a tool's complaint
    // as well as its normal output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // False when the program could not be started as well as after 60 seconds. In the second case
    // the QProcess destructor kills the program on return.
    if (!process.waitForFinished(60'000))
        return program + u": "_s + process.errorString();
    // The program name in front keeps the error text non-empty even when a tool fails silently;
    // callers take an empty result as success.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + u": "_s + QString::fromLocal8Bit(process.readAll()).trimmed();
    return {};
}

QString FindTool(const QString& name) {
    // PATH is tried first, then the sbin folders, which are often not in PATH though tools such as
    // mkfs.vfat tend to be installed there.
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {u"/usr/sbin"_s, u"/sbin"_s})
                           : found;
}

bool IsMountPoint(const QString& folder) {
    struct stat inside {};
    struct stat parent {};
    // A mounted volume has its own device number, so the folder differs from its parent once the
    // mount is up; before that both lie on one device. A failed stat counts as not mounted.
    return ::stat(QFile::encodeName(folder).constData(), &inside) == 0 &&
           ::stat(QFile::encodeName(folder + u"/.."_s).constData(), &parent) == 0 &&
           inside.st_dev != parent.st_dev;
}

// A small FAT volume, case-insensitive as FAT is, mounted read-only on a temporary
// folder: by the kernel when it has FAT, else by the FUSE driver fusefat. Unmounted
// when destroyed. `skipReason` says why there is none.
class FatVolume {
public:
    // Each step needs the one before it, and the first to fail leaves its reason and ends the
    // work. An empty skipReason_ afterwards means that the volume is mounted and usable.
    FatVolume() {
        if (::geteuid() != 0) {
            skipReason_ = u"mounting a FAT image needs root"_s;
            return;
        }
        if (!work_.isValid() || !QDir(work_.path()).mkdir(u"mnt"_s)) {
            skipReason_ = u"no temporary folder"_s;
            return;
        }
        const QString tools = BuildImage();
        if (!tools.isEmpty()) {
            skipReason_ = tools;
            return;
        }
        skipReason_ = Mount();
    }
    // This body runs before work_ is destroyed, so unmounting is tried before QTemporaryDir
    // removes the folder tree. fusermount is the second try, for when umount fails.
    ~FatVolume() {
        if (!mounted_)
            return;
        if (!Run(u"umount"_s, {MountPoint()}).isEmpty())
            Run(u"fusermount"_s, {u"-u"_s, MountPoint()});
    }
    // A copy would unmount the same folder a second time.
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;

    // The mount point is a subfolder beside the image, so mounting does not hide the image file.
    QString MountPoint() const { return work_.path() + u"/mnt"_s; }
    const QString& SkipReason() const { return skipReason_; }

private:
    QString Image() const { return work_.path() + u"/fat.img"_s; }

    // The image holds Data/SubFolder/MixedCase.Txt, written with mtools (no mount needed).
    QString BuildImage() {
        const QString mkfs = FindTool(u"mkfs.vfat"_s);
        const QString mmd = FindTool(u"mmd"_s);
        const QString mcopy = FindTool(u"mcopy"_s);
        if (mkfs.isEmpty() || mmd.isEmpty() || mcopy.isEmpty())
            return u"mkfs.vfat (dosfstools) or mmd/mcopy (mtools) is not installed"_s;
        // Resizing sets the size of the volume, 2,097,152 bytes, as mkfs.vfat is given no size of
        // its own and takes that of the file.
        QFile image(Image());
        if (!image.open(QIODevice::WriteOnly) || !image.resize(2 * 1024 * 1024))
            return u"cannot make the image file"_s;
        image.close();
        const QString source = work_.path() + u"/source.txt"_s;
        testing_support::WriteBytes(source, "x");
        // The order matters: the image must be formatted before mmd can make folders, and the
        // folders must exist before mcopy writes into them. "::" stands for the root of the image
        // named by -i. The first error ends the loop.
        for (const auto& [program, arguments] : std::vector<std::pair<QString, QStringList>>{
                 {mkfs, {Image()}},
                 {mmd, {u"-i"_s, Image(), u"::/Data"_s, u"::/Data/SubFolder"_s}},
                 {mcopy, {u"-i"_s, Image(), source, u"::/Data/SubFolder/MixedCase.Txt"_s}},
             }) {
            const QString error = Run(program, arguments);
            if (!error.isEmpty())
                return error;
        }
        return {};
    }

    QString Mount() {
        // The kernel's error is kept, because the reason given when fusefat is missing or fails
        // too quotes it.
        const QString kernel =
            Run(u"mount"_s, {u"-t"_s, u"vfat"_s, u"-o"_s, u"loop,ro"_s, Image(), MountPoint()});
        if (kernel.isEmpty())
            return WaitForMount();
        const QString fusefat = FindTool(u"fusefat"_s);
        if (fusefat.isEmpty())
            return u"the kernel cannot mount FAT (%1) and fusefat is not installed"_s.arg(kernel);
        const QString fuse = Run(fusefat, {u"-o"_s, u"ro"_s, Image(), MountPoint()});
        if (!fuse.isEmpty())
            return u"mounting is not allowed here: %1; %2"_s.arg(kernel, fuse);
        return WaitForMount();
    }

    QString WaitForMount() {
        // Set before the wait, not after: the mount command has already succeeded, so the
        // destructor must unmount even when the deadline passes.
        mounted_ = true;
        const QDeadlineTimer deadline(60'000); // bounds a hang only
        while (!IsMountPoint(MountPoint())) {
            if (deadline.hasExpired())
                return u"the FAT image did not appear as mounted"_s;
            QThread::msleep(10);
        }
        return {};
    }

    QTemporaryDir work_;
    QString skipReason_;
    bool mounted_ = false;
};

TEST(TrueCasePathFat, WrongCaseComesBackAsStored) {
    const FatVolume volume;
    if (!volume.SkipReason().isEmpty())
        GTEST_SKIP() << "no case-insensitive folder: " << Show(volume.SkipReason());
    const QString base = volume.MountPoint();
    // Makes sure of the precondition first: if the volume did not ignore case, the rows below
    // would fail without saying anything about TrueCasePath.
    ASSERT_TRUE(Module1::ExistsAsFile(base + u"/DATA/subfolder/MIXEDCASE.TXT"_s))
        << "the FAT volume should find names in any case";
    ExpectTrueCase(base,
                   {
                       {u"/data/subfolder/mixedcase.txt"_s, u"/Data/SubFolder/MixedCase.Txt"_s},
                       {u"/DATA/SUBFOLDER/MIXEDCASE.TXT"_s, u"/Data/SubFolder/MixedCase.Txt"_s},
                       {u"/Data/SubFolder/MixedCase.Txt"_s, u"/Data/SubFolder/MixedCase.Txt"_s},
                       {u"/dAtA/subFOLDER/"_s, u"/Data/SubFolder"_s},
                       {u"/data"_s, u"/Data"_s},
                       {u"/data/missing.txt"_s, QString()},
                   });
}

// Sets the environment variables that name temporary folders, in any spelling, for one
// case; the ones the process had come back afterwards.
class TempVariables {
public:
    // Saving comes before clearing, and every spelling is kept under its own name, so "TEMP" and
    // "temp" can both be restored. A new object leaves the process with none of these variables.
    TempVariables() {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys()) {
            if (IsTempName(name))
                saved_.emplace_back(name, environment.value(name));
        }
        ClearAll();
    }
    ~TempVariables() {
        // Clearing first removes spellings that only the test had set; restoring alone would
        // overwrite just the names saved.
        ClearAll();
        for (const auto& [name, value] : saved_)
            qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
    }
    TempVariables(const TempVariables&) = delete;
    TempVariables& operator=(const TempVariables&) = delete;

    void Set(const QString& name, const QString& value) {
        qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
    }

private:
    static bool IsTempName(const QString& name) {
        return name.compare(u"temp"_s, Qt::CaseInsensitive) == 0 ||
               name.compare(u"tmp"_s, Qt::CaseInsensitive) == 0;
    }
    static void ClearAll() {
        // keys() returns a list of its own, so unsetting variables inside the loop does not
        // disturb it.
        for (const QString& name : QProcessEnvironment::systemEnvironment().keys()) {
            if (IsTempName(name))
                qunsetenv(name.toLocal8Bit().constData());
        }
    }

    std::vector<std::pair<QString, QString>> saved_;
};

TEST(TempFolder, Table) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.path() + u"/a"_s;
    const QString b = dir.path() + u"/b"_s;
    const QString missing = dir.path() + u"/missing"_s;
    ASSERT_TRUE(QDir().mkpath(a));
    ASSERT_TRUE(QDir().mkpath(b));
    // The fallback expected when no variable names an existing folder.
    const QString program = Module1::ProgramFolder();
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> variables;
        QString expected;
    };
    // "temp" in any spelling goes before "tmp", and a value that is empty or names a missing
    // folder passes the turn on. Among spellings the lower-case one wins, then the upper-case one,
    // then others: with Temp=a and TEMP=b the answer is b. The value comes back as set, trailing
    // slash included.
    const Case cases[] = {
        {"temp as spelled", {{u"temp"_s, a}}, a},
        {"TEMP found by temp", {{u"TEMP"_s, a}}, a},
        {"temp before tmp", {{u"Temp"_s, a}, {u"TMP"_s, b}}, a},
        {"value unchanged", {{u"TEMP"_s, a + u'/'}}, a + u'/'},
        {"missing temp", {{u"TEMP"_s, missing}, {u"TMP"_s, b}}, b},
        {"empty temp", {{u"TEMP"_s, QString()}, {u"tmp"_s, b}}, b},
        {"tmp alone", {{u"TMP"_s, b}}, b},
        {"exact spelling first", {{u"TEMP"_s, b}, {u"temp"_s, a}}, a},
        {"upper case next", {{u"Temp"_s, a}, {u"TEMP"_s, b}}, b},
        {"nothing set", {}, program},
        {"nothing usable", {{u"TEMP"_s, missing}, {u"TMP"_s, QString()}}, program},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the variables of one row are gone before the next.
        TempVariables variables;
        for (const auto& [name, value] : c.variables)
            variables.Set(name, value);
        EXPECT_EQ(Module1::TempFolder(), c.expected) << c.name;
    }
}

// There is no Windows folder here, so no "Temp" under it: not even one at the root.
TEST(TempFolder, NeverTakesTempAtTheRoot) {
    // With an empty Windows folder, adding "/Temp" to it would give a path at the root, which is
    // the mistake this test provokes by having such a folder exist.
    ASSERT_TRUE(Module1::WindowsFolder().isEmpty());
    const QString rootTemp = u"/Temp"_s;
    bool made = false;
    if (!QFileInfo::exists(rootTemp)) {
        if (!QDir().mkdir(rootTemp))
            GTEST_SKIP() << "cannot make /Temp to show the case (needs root)";
        made = true;
    }
    // A /Temp that was there before the test is used but left in place; only one made here is
    // removed.
    const auto removeAfter = qScopeGuard([&] {
        if (made)
            QDir().rmdir(rootTemp);
    });
    // Nothing is set on it: constructing it clears the temp variables, so the search runs on to
    // its last fallback.
    const TempVariables variables;
    EXPECT_EQ(Module1::TempFolder(), Module1::ProgramFolder());
}

// The probe program prints CommandArgument() of the arguments it was started with.
QString CommandArgumentFor(const QStringList& arguments) {
    QProcess probe;
    // The probe has to lie in the same folder as the test program. Each call starts it afresh,
    // since a process gets its arguments only at its start.
    probe.start(QCoreApplication::applicationDirPath() + u"/paths_argument_probe"_s, arguments);
    // The failure comes back as ordinary text, so the caller's comparison fails and prints the
    // reason.
    if (!probe.waitForFinished(60'000) || probe.exitCode() != 0)
        return u"(probe failed: %1)"_s.arg(probe.errorString());
    return QString::fromUtf8(probe.readAllStandardOutput());
}

TEST(CommandArgument, Table) {
    // Arguments are joined with single spaces first, and quotes are looked at afterwards: `"a` and
    // `b"` become `"a b"`, then `a b`. Only a quote at the very start counts, and then the last
    // character is dropped whatever it is. An empty argument still gets its separators, hence the
    // two spaces in `a  b`.
    const std::pair<QStringList, QString> cases[] = {
        {{}, QString()},
        {{QString()}, QString()},
        {{u"a.txt"_s}, u"a.txt"_s},
        {{u"My File.txt"_s}, u"My File.txt"_s},
        {{u"a"_s, u"b"_s, u"c"_s}, u"a b c"_s},
        {{u"ぽむたろ"_s, u"x"_s}, u"ぽむたろ x"_s},
        {{u"\"/home/My File.txt\""_s}, u"/home/My File.txt"_s},
        {{u"\"a"_s, u"b\""_s}, u"a b"_s},
        {{u"a\"b\""_s}, u"a\"b\""_s},
        // The closing quote is assumed: the last character goes with it.
        {{u"\"abc"_s}, u"ab"_s},
        {{u"\"\""_s}, QString()},
        // A lone double quote encloses nothing.
        {{u"\""_s}, QString()},
        // Options that Qt reads itself stay part of the command line.
        {{u"-platform"_s, u"offscreen"_s, u"a.txt"_s}, u"-platform offscreen a.txt"_s},
        {{u"-style"_s, u"fusion"_s, u"-reverse"_s, u"\"My File\""_s},
         u"-style fusion -reverse \"My File\""_s},
        {{u"--platform=offscreen"_s, u"a"_s, QString(), u"b"_s}, u"--platform=offscreen a  b"_s},
    };
    // '|' between the arguments shows where each one ends, which the joined result no longer
    // tells.
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(CommandArgumentFor(arguments), expected) << Show(arguments.join(u'|'));
}

} // namespace
