// The command line read before any window exists: the information options, `--copy N`,
// unknown options, Qt's own options, and the check for a display; then the real program
// started with no display.
#include "commandline.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using CommandLine::Action;

namespace {

// One answered command line: the verdict and the text of each stream. The two streams are kept
// apart so that a test can demand that a usage error leaves standard output empty and that help
// leaves the error output empty.
struct Printed {
    CommandLine::Answer answer;
    std::string out;
    std::string err;
};

using Arguments = std::vector<const char*>;

// The arrays passed on hold just this many pointers, with no null pointer after the last one as a
// real argv has, so the functions under test have to stop at the count.
int Count(const Arguments& arguments) {
    return static_cast<int>(arguments.size());
}

// Answers the command line `arguments`, which starts with the program's name.
Printed Ask(const Arguments& arguments) {
    // Streams in memory take the place of standard output and standard error, so a test can
    // compare the text exactly afterwards.
    std::ostringstream out;
    std::ostringstream err;
    const CommandLine::Answer answer =
        CommandLine::AnswerCommandLine(Count(arguments), arguments.data(), out, err);
    // The strings are taken only now, after the call has written to both streams.
    return {answer, out.str(), err.str()};
}

// A plain, case-sensitive search. An empty `part` is found in any text, so a table row that
// expects "" accepts whatever was printed.
bool Has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Runs the parser alone, one full command line per row. A value after `-platform` is consumed even
// when it looks like an option, so `-platform --bogus` starts the window, while in `-style fusion
// --bogus` the value is "fusion" and `--bogus` is rejected.
TEST(CommandLine, ParserTable) {
    struct Case {
        Arguments arguments;
        Action action;
        // Rows that leave this out demand 0, so a rejected `--copy 7` must not leave a 7 behind in
        // the request.
        int slot = 0;
    };
    // The command options count only as the first argument: `--copy 3` after `-platform xcb` is an
    // unknown option, though `--version` is still accepted there. The slot must be written as one
    // digit from 1 to 6, so "03" fails as "7" does, and so does anything after it.
    const Case cases[] = {
        {{"pomutaro"}, Action::StartWindow},
        {{"pomutaro", "memo.txt"}, Action::StartWindow},
        {{"pomutaro", ""}, Action::StartWindow},
        {{"pomutaro", "-"}, Action::StartWindow},
        {{"pomutaro", "--", "--bogus"}, Action::StartWindow},
        // Only options before the first other argument count.
        {{"pomutaro", "あいう", "--help"}, Action::StartWindow},
        {{"pomutaro", "memo.txt", "--bogus"}, Action::StartWindow},
        {{"pomutaro", "--help"}, Action::ShowHelp},
        {{"pomutaro", "-h"}, Action::ShowHelp},
        {{"pomutaro", "--version"}, Action::ShowVersion},
        {{"pomutaro", "-platform", "offscreen", "--version"}, Action::ShowVersion},
        // Qt's own options, with their values, go on to Qt.
        {{"pomutaro", "-platform", "xcb"}, Action::StartWindow},
        {{"pomutaro", "--platform", "xcb", "memo.txt"}, Action::StartWindow},
        {{"pomutaro", "-style", "fusion", "-reverse"}, Action::StartWindow},
        {{"pomutaro", "-style=fusion", "-display", ":1"}, Action::StartWindow},
        {{"pomutaro", "-qwindowgeometry", "100x100+0+0", "-platformtheme", "gtk3"},
         Action::StartWindow},
        {{"pomutaro", "-platform", "--bogus"}, Action::StartWindow}, // the platform's name
        {{"pomutaro", "--bogus"}, Action::UnknownOption},
        {{"pomutaro", "--helpme"}, Action::UnknownOption},
        {{"pomutaro", "-help"}, Action::UnknownOption},
        {{"pomutaro", "-x"}, Action::UnknownOption},
        {{"pomutaro", "-style", "fusion", "--bogus"}, Action::UnknownOption},
        {{"pomutaro", "-platform=xcb"}, Action::UnknownOption}, // Qt reads no "=" here
        {{"pomutaro", "--copy", "3"}, Action::CopySlot, 3},
        {{"pomutaro", "--copy", "6"}, Action::CopySlot, 6},
        {{"pomutaro", "--copy"}, Action::BadSlotUsage},
        {{"pomutaro", "--copy", "7"}, Action::BadSlotUsage},
        {{"pomutaro", "--copy", "03"}, Action::BadSlotUsage},
        {{"pomutaro", "--copy", "3", "4"}, Action::BadSlotUsage},
        {{"pomutaro", "-platform", "xcb", "--copy", "3"}, Action::UnknownOption},
        {{"pomutaro", "--paste", "1"}, Action::PasteSlot, 1},
        {{"pomutaro", "--paste", "6"}, Action::PasteSlot, 6},
        {{"pomutaro", "--paste"}, Action::BadSlotUsage},
        {{"pomutaro", "--paste", "0"}, Action::BadSlotUsage},
        {{"pomutaro", "--paste", "1", "--copy"}, Action::BadSlotUsage},
        {{"pomutaro", "--copy", "3", "--paste"}, Action::BadSlotUsage},
        {{"pomutaro", "--shortcuts", "paste"}, Action::Shortcuts},
        {{"pomutaro", "--shortcuts", "copy"}, Action::Shortcuts},
        {{"pomutaro", "--shortcuts", "remove"}, Action::Shortcuts},
        {{"pomutaro", "--shortcuts"}, Action::BadShortcutsUsage},
        {{"pomutaro", "--shortcuts", "Paste"}, Action::BadShortcutsUsage},
        {{"pomutaro", "--shortcuts", "paste", "copy"}, Action::BadShortcutsUsage},
        {{"pomutaro", "-style", "fusion", "--shortcuts", "paste"}, Action::UnknownOption},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const char* argument : c.arguments)
            shown += std::string(argument) + ' ';
        // The rows share the same two checks, so without this a failure would not tell which
        // command line it came from.
        SCOPED_TRACE(shown);
        const CommandLine::Request request =
            CommandLine::Parse(Count(c.arguments), c.arguments.data());
        EXPECT_EQ(request.action, c.action);
        EXPECT_EQ(request.slot, c.slot);
    }
}

// Both spellings must give the full text in both languages on standard output with status 0, so
// that help can be piped on.
TEST(CommandLine, HelpPrintsUsageInJapaneseAndEnglishAndEnds) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const Printed run = Ask({"pomutaro", option});
        EXPECT_TRUE(run.answer.handled);
        EXPECT_EQ(run.answer.exitCode, 0);
        EXPECT_TRUE(Has(run.out, "使い方: pomutaro")) << run.out;
        EXPECT_TRUE(Has(run.out, "Usage: pomutaro")) << run.out;
        EXPECT_TRUE(Has(run.out, "--version")) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

TEST(CommandLine, VersionPrintsNameVersionAndLicenceAndEnds) {
    const Printed run = Ask({"pomutaro", "--version"});
    EXPECT_TRUE(run.answer.handled);
    EXPECT_EQ(run.answer.exitCode, 0);
    // The neighbouring literals are joined at compile time, so POMUTARO_VERSION has to be a string
    // literal. The newline closes the match: if the macro were "1.2", a printed "1.20" would fail.
    EXPECT_TRUE(run.out.starts_with("ぽむたろ (pomutaro) " POMUTARO_VERSION "\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "License: MIT")) << run.out;
}

// The message must name the option that was refused as well as give the usage, and standard output
// stays empty so that a script reading it gets no error text as data.
TEST(CommandLine, UnknownOptionGetsUsageOnErrorOutputAndStatusTwo) {
    const Printed run = Ask({"pomutaro", "--bogus"});
    EXPECT_TRUE(run.answer.handled);
    EXPECT_EQ(run.answer.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Has(run.err, "--bogus")) << run.err;
    EXPECT_TRUE(Has(run.err, "Usage: pomutaro")) << run.err;
}

// Here `handled` is false, which leaves the command line to later code. That holds even for
// `--copy 9`: its slot is out of range, yet nothing may be printed about it at this stage.
TEST(CommandLine, WindowAndCopyCommandLinesGoOnWithNothingPrinted) {
    const std::vector<Arguments> commandLines = {
        {"pomutaro"},
        {"pomutaro", "memo.txt"},
        {"pomutaro", "-platform", "xcb"},
        {"pomutaro", "--copy", "3"},
        {"pomutaro", "--copy", "9"}, // answered by the copy command
        {"pomutaro", "--paste", "2"},
    };
    for (const Arguments& commandLine : commandLines) {
        const Printed run = Ask(commandLine);
        EXPECT_FALSE(run.answer.handled) << commandLine.back();
        // The joined text is empty only when both streams are.
        EXPECT_EQ(run.out + run.err, "");
    }
}

// Sets the environment variables for the scope, unsetting those given as nullopt.
class ScopedEnvironment {
public:
    // Saves each variable before changing it, and the destructor puts the saved values back. Name
    // a variable only once per object: a second entry would save the value just set, and restoring
    // in the same order would end on that one. The names are kept as pointers, so they must
    // outlive the object, as string literals do.
    explicit ScopedEnvironment(
        const std::vector<std::pair<const char*, std::optional<const char*>>>& values) {
        for (const auto& [name, value] : values) {
            // qgetenv returns an empty array both for an unset variable and for one set to
            // nothing, so the separate question is needed to restore an unset variable as unset.
            saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                      : std::nullopt);
            Set(name, value ? std::optional(QByteArray(*value)) : std::nullopt);
        }
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests in the process see the
    // environment they expect.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_)
            Set(name, value);
    }
    // A copy would restore the variables a second time, at the end of its own life, over whatever
    // had been set since.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // No value and an empty value are different here: nullopt removes the variable, while an empty
    // array leaves it set to nothing. The table rows with "" depend on that.
    static void Set(const char* name, const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// Whether a display is missing follows from three variables and the arguments alone, so no row
// needs a running X server or Wayland compositor.
TEST(CommandLine, DisplayCheckTable) {
    struct Case {
        const char* label;
        std::optional<const char*> display, wayland, platform;
        Arguments arguments;
        bool missing;
    };
    const std::nullopt_t none = std::nullopt;
    // The rules behind the rows: an empty variable counts as unset, `-platform` beats
    // QT_QPA_PLATFORM, `-display` stands in for DISPLAY, and a list such as "xcb;wayland" is
    // content when one of its platforms has a display.
    const Case cases[] = {
        {"nothing at all", none, none, none, {"pomutaro"}, true},
        {"empty variables", "", "", "", {"pomutaro"}, true},
        {"x11", ":0", none, none, {"pomutaro"}, false},
        {"wayland", none, "wayland-0", none, {"pomutaro"}, false},
        {"xcb asked, no x11", none, "wayland-0", "xcb", {"pomutaro"}, true},
        {"xcb or wayland", none, "wayland-0", "xcb;wayland", {"pomutaro"}, false},
        {"wayland asked, no wayland", ":0", none, "wayland", {"pomutaro"}, true},
        {"offscreen needs none", none, none, "offscreen", {"pomutaro"}, false},
        {"platform option wins", none, none, "xcb", {"pomutaro", "-platform", "offscreen"}, false},
        {"platform option to xcb", none, none, "offscreen", {"pomutaro", "-platform", "xcb"}, true},
        {"display option", none, none, none, {"pomutaro", "-display", ":1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // All three variables are set or unset in each row, so the session the tests run in cannot
        // change a result. The object goes at the end of the pass, before the next row sets its
        // own values.
        const ScopedEnvironment environment({{"DISPLAY", c.display},
                                             {"WAYLAND_DISPLAY", c.wayland},
                                             {"QT_QPA_PLATFORM", c.platform}});
        const std::string message =
            CommandLine::MissingDisplayMessage(Count(c.arguments), c.arguments.data());
        // An empty message means that a display was found.
        EXPECT_EQ(!message.empty(), c.missing) << message;
        if (c.missing) {
            EXPECT_TRUE(Has(message, "DISPLAY")) << message;
            // The first newline must be the last character, which proves one line and its ending
            // at once: in "abc\n" it is found at 3, and the size is 4.
            EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line";
        }
    }
}

// The display a window shows on, which makes a later start on the same one bring that
// window forward: the same X display however it is written, another screen of it
// included; the platform Qt takes decides between X11 and Wayland.
TEST(CommandLine, DisplayNameTable) {
    struct Case {
        const char* label;
        std::optional<const char*> display, wayland, platform;
        Arguments arguments;
        // The platform's kind, a slash and the display, or the platform's name alone where it has
        // no display, as for offscreen.
        std::string name;
    };
    const std::nullopt_t none = std::nullopt;
    // For X11 the screen number and a "unix" host are dropped, so ":0.1" and "unix:0.0" both
    // become ":0", but a real host stays: "host.example:10.0" gives "host.example:10". In
    // "xcb;wayland" the first platform wins although both displays are set.
    const Case cases[] = {
        {"x11", ":0", none, none, {"pomutaro"}, "x11/:0"},
        {"x11 with a screen", ":0.1", none, none, {"pomutaro"}, "x11/:0"},
        {"x11 through unix:", "unix:0.0", none, none, {"pomutaro"}, "x11/:0"},
        {"x11 of another host",
         "host.example:10.0",
         none,
         none,
         {"pomutaro"},
         "x11/host.example:10"},
        {"another x11 display", ":1", none, none, {"pomutaro"}, "x11/:1"},
        {"display option", ":0", none, none, {"pomutaro", "-display", ":2"}, "x11/:2"},
        {"xwayland first", ":0", "wayland-0", "xcb;wayland", {"pomutaro"}, "x11/:0"},
        {"native wayland", ":0", "wayland-1", "wayland", {"pomutaro"}, "wayland/wayland-1"},
        {"wayland by option",
         ":0",
         "wayland-1",
         "xcb",
         {"pomutaro", "-platform", "wayland"},
         "wayland/wayland-1"},
        {"wayland only", none, "wayland-2", none, {"pomutaro"}, "wayland/wayland-2"},
        {"offscreen", ":0", none, "offscreen", {"pomutaro"}, "offscreen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ScopedEnvironment environment({{"DISPLAY", c.display},
                                             {"WAYLAND_DISPLAY", c.wayland},
                                             {"QT_QPA_PLATFORM", c.platform}});
        EXPECT_EQ(CommandLine::DisplayName(Count(c.arguments), c.arguments.data()), c.name);
    }
}

// The real program, started as from a terminal with no display (over SSH, say), or with
// a display that is set but cannot be reached.
TEST(CommandLine, ProgramWithoutDisplayExplainsAndEndsCleanly) {
    struct Case {
        QString display; // empty: unset
        QStringList arguments;
        // 1 for no usable display, 2 for a usage error, 0 for help.
        int exitCode;
        const char* said; // on standard error
    };
    // No X server answers on this display; QT_QPA_PLATFORM=xcb makes Qt try it.
    const QString unreachable = u"unix:/nonexistent/pomutaro-test-display:0"_s;
    // The `--bogus` rows run without a display and still expect 2, not 1: the options have to be
    // checked before the display is.
    const Case cases[] = {
        {{}, {}, 1, "DISPLAY="},
        {{}, {u"memo.txt"_s}, 1, "DISPLAY="},
        {unreachable, {}, 1, "DISPLAY="},
        {{}, {u"--bogus"_s}, 2, "Usage: pomutaro"},
        {{}, {u"-style"_s, u"fusion"_s, u"--bogus"_s}, 2, "Usage: pomutaro"},
        {{}, {u"-platform"_s, u"offscreen"_s, u"--help"_s}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.display + u' ' + c.arguments.join(u' ')).toStdString());
        // Starts from the full environment, so the program still finds its libraries and paths,
        // and takes out only what could lead it to a display.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (!c.display.isEmpty()) {
            environment.insert(u"DISPLAY"_s, c.display);
            environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        }
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(POMUTARO_BINARY), c.arguments);
        // Also fails when the program could not be started. It has to be an ASSERT, since the exit
        // status read below means nothing until the process has ended.
        ASSERT_TRUE(program.waitForFinished(60'000)) << "the program did not end";
        // When Qt can load no platform plugin it aborts, which would show here as a crash exit.
        // The exit code is meaningful only after a normal one.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "it crashed";
        EXPECT_EQ(program.exitCode(), c.exitCode);
        const std::string err = program.readAllStandardError().toStdString();
        EXPECT_TRUE(Has(err, c.said)) << err;
        if (c.exitCode == 1) {
            // The search starts before the final newline. For "a\nb\n" it starts at 2, finds the
            // newline at 1 and yields "b\n". With a single line nothing is found, and npos + 1
            // wraps to 0, which takes the whole text.
            const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
            EXPECT_TRUE(Has(last, "DISPLAY=")) << "the last line says what to do: " << err;
        }
        // Only an unset display promises a single line. With one that is set but does not answer,
        // Qt may report its own failed attempt first.
        if (c.exitCode == 1 && c.display.isEmpty()) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
}

// `pomutaro --shortcuts` where the desktop is not one whose settings the program knows:
// the keys and commands to enter by hand, with the program's absolute path, as it runs
// from the build folder; and a usage error for anything but paste, copy or remove.
TEST(CommandLine, ShortcutsOnAnUnknownDesktopTable) {
    struct Case {
        QStringList arguments;
        int exitCode;
        // A pattern with %1 for the slot's number; empty where standard output is not checked.
        QString printed; // on standard output, for each slot N
    };
    const QString program = QStringLiteral(POMUTARO_BINARY);
    // One arg() call replaces both %1 in a pattern, so slot 3 gives "Ctrl+Alt+3", two spaces, the
    // program's path and "--paste 3". Status 3 marks a valid request on a desktop the program does
    // not know, 2 a wrong command line.
    const Case cases[] = {
        {{u"--shortcuts"_s, u"paste"_s}, 3, u"Ctrl+Alt+%1  "_s + program + u" --paste %1\n"_s},
        {{u"--shortcuts"_s, u"copy"_s}, 3, u"Ctrl+Alt+%1  "_s + program + u" --copy %1\n"_s},
        {{u"--shortcuts"_s, u"remove"_s}, 3, {}},
        {{u"--shortcuts"_s}, 2, {}},
        {{u"--shortcuts"_s, u"all"_s}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set only in the child's environment, over the real value, so the run does not take the
        // tester's own desktop for one it can configure.
        environment.insert(u"XDG_CURRENT_DESKTOP"_s, u"sway"_s);
        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(program, c.arguments);
        ASSERT_TRUE(run.waitForFinished(60'000)) << "the program did not end";
        EXPECT_EQ(run.exitCode(), c.exitCode);
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        const std::string err = run.readAllStandardError().toStdString();
        EXPECT_FALSE(err.empty()) << "the error output says why";
        // Slots count from 1 here, as on the command line. The second condition skips the rows
        // that expect no key list.
        for (int slot = 1; slot <= 6 && !c.printed.isEmpty(); ++slot)
            EXPECT_TRUE(out.contains(c.printed.arg(slot))) << out.toStdString();
    }
}

// The window names its desktop entry with this id, which the packaging installs as
// io.github.pomutaro.Pomutaro.desktop (its checks hold the file to that name).
TEST(CommandLine, NamesTheInstalledDesktopEntry) {
    // Compares the characters; EXPECT_EQ on two C strings would compare the pointers.
    EXPECT_STREQ(CommandLine::ApplicationId, "io.github.pomutaro.Pomutaro");
}

} // namespace
