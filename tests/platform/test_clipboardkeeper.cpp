// The keeper's two ends that need no X display: the mode answers only its own command
// line, and a start that does not end with a keeper owning the clipboard says so and
// leaves no process behind.
#include "clipboardkeeper.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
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
        {"pomutaro", "--keep-clipboard", "1"},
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

// A program that takes the keeper's place: a shell script of `body`, made executable.
QString Script(const QTemporaryDir& folder, const char* name, const char* body) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n") < 0 || file.write(body) < 0)
        return {};
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void ExpectNoChildLeft() {
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
    EXPECT_EQ(errno, ECHILD);
}

TEST(ClipboardKeeper, AKeeperThatNeverOwnsTheClipboardFailsAndLeavesNoProcess) {
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct {
        const char* what;
        QString program;
    } cases[] = {
        {"a program that ends at once", u"/bin/true"_s},
        {"a program that answers with what it was given", Script(folder, "echo", "exec cat\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto keeper = ClipboardKeeper::Keeper::Spawn(c.program, ClipboardKeeper::Route::X11);
            ASSERT_TRUE(keeper.has_value());
            EXPECT_EQ(keeper->Keep(u"keeping\nぽむたろ"_s, 1), ClipboardKeeper::KeepResult::Failed);
        }
        ExpectNoChildLeft();
    }
    EXPECT_FALSE(
        ClipboardKeeper::Keeper::Spawn(u"/nonexistent/pomutaro"_s, ClipboardKeeper::Route::X11)
            .has_value());
    ExpectNoChildLeft();
}

TEST(ClipboardKeeper, ATextOverTheLimitIsRefusedBeforeItIsSent) {
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        // A keeper that waits for its input's end, which never comes: nothing is sent,
        // and it is ended.
        auto keeper = ClipboardKeeper::Keeper::Spawn(
            Script(folder, "wait", "exec cat >/dev/null\n"), ClipboardKeeper::Route::X11);
        ASSERT_TRUE(keeper.has_value());
        const QString text(ClipboardKeeper::kLongestText + 1, u'x');
        EXPECT_EQ(keeper->Keep(text, 1), ClipboardKeeper::KeepResult::TooLong);
    }
    ExpectNoChildLeft();
}

} // namespace
