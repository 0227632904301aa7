// The information options answered before any window exists, and the command lines that
// must reach the window untouched.
#include "app/commandline.h"

#include <QGuiApplication>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    CommandLine::Answer answer;
    std::string printed;
};

// Answers the command line `arguments`, which starts with the program's name.
Outcome Ask(const std::vector<const char*>& arguments) {
    std::ostringstream out;
    const CommandLine::Answer answer =
        CommandLine::AnswerCommandLine(static_cast<int>(arguments.size()), arguments.data(), out);
    return {answer, out.str()};
}

TEST(CommandLine, HelpPrintsUsageInJapaneseAndEnglishAndEnds) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const Outcome run = Ask({"pomutaro", option});
        EXPECT_TRUE(run.answer.handled);
        EXPECT_EQ(run.answer.exitCode, 0);
        EXPECT_NE(run.printed.find("使い方: pomutaro"), std::string::npos) << run.printed;
        EXPECT_NE(run.printed.find("Usage: pomutaro"), std::string::npos) << run.printed;
        EXPECT_NE(run.printed.find("--version"), std::string::npos) << run.printed;
    }
}

TEST(CommandLine, VersionPrintsNameAndVersionAndEnds) {
    const Outcome run = Ask({"pomutaro", "--version"});
    EXPECT_TRUE(run.answer.handled);
    EXPECT_EQ(run.answer.exitCode, 0);
    EXPECT_EQ(run.printed, "ぽむたろ (pomutaro) " POMUTARO_VERSION "\n");
}

TEST(CommandLine, EveryOtherCommandLineGoesOnToTheWindowWithNothingPrinted) {
    const std::vector<std::vector<const char*>> commandLines = {
        {"pomutaro"},
        {"pomutaro", "memo.txt"},
        {"pomutaro", "--copy", "3"},
        {"pomutaro", "--helpme"},
        {"pomutaro", "-help"},
        {"pomutaro", "--"},
        {"pomutaro", "あいう", "--help"}, // only the first argument can ask for help
        {"pomutaro", ""},
    };
    for (const auto& commandLine : commandLines) {
        const Outcome run = Ask(commandLine);
        EXPECT_FALSE(run.answer.handled) << commandLine.size() << " arguments";
        EXPECT_TRUE(run.printed.empty()) << run.printed;
    }
}

// The window system learns the desktop entry's name, which the packaging installs as
// io.github.pomutaro.Pomutaro.desktop (its checks hold the file to that name).
TEST(CommandLine, NamesTheInstalledDesktopEntry) {
    CommandLine::NameDesktopEntry();
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "io.github.pomutaro.Pomutaro");
}

} // namespace
