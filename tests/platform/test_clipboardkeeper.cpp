// The keeper's two ends that need no X display: the mode answers only its own command
// line, and a start that does not end with a keeper owning the clipboard says so and
// leaves no process behind.
#include "clipboardkeeper.h"

#include <QByteArray>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(ClipboardKeeper, OtherCommandLinesAreNotTheKeeperMode) {
    const std::vector<std::vector<QByteArray>> commandLines = {
        {"pomutaro"},
        {"pomutaro", "--copy", "1"},
        {"pomutaro", "--keep-clipboard"},
        {"pomutaro", "--keep-clipboard", "1", "extra"},
        {"pomutaro", "--keep-clipboard=1"},
        {"pomutaro", "-platform", "xcb"},
    };
    for (auto words : commandLines) {
        SCOPED_TRACE(words.back().constData());
        std::vector<char*> argv;
        for (QByteArray& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        EXPECT_EQ(ClipboardKeeper::AnswerKeeperMode(static_cast<int>(words.size()), argv.data()),
                  std::nullopt);
    }
}

TEST(ClipboardKeeper, AStartThatNeverOwnsTheClipboardFailsAndLeavesNoProcess) {
    const struct {
        const char* what;
        QString program;
    } cases[] = {
        {"a program that is not there", u"/nonexistent/pomutaro"_s},
        {"a program that ends at once", u"/bin/true"_s},
        {"a program that answers with the text it was given", u"/bin/cat"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ClipboardKeeper::Start(c.program, u"keeping\nぽむたろ"_s, 1));
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
        EXPECT_EQ(errno, ECHILD);
    }
}

} // namespace
