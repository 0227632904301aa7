// The X server goes away while the window runs, just after typing: what was typed since
// the last draft is written on the way out, for the next start.
#include "drafts.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kDeadlineMs = 60000;

// Reads from `process` until a line holds `line`, it ends, or the deadline passes.
bool WaitForOutput(QProcess& process, const QByteArray& line) {
    const QDeadlineTimer deadline(kDeadlineMs);
    QByteArray output;
    while (!output.contains(line) && !deadline.hasExpired() &&
           process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        output += process.readAllStandardOutput();
    }
    return output.contains(line);
}

// A private X server of its own, on the display number it chose.
class OwnXServer {
public:
    OwnXServer() {
        QFile::remove(folder_.filePath(u"display"_s));
        server_.setProgram(u"Xvfb"_s);
        // -displayfd 1: the server prints its display number on its standard output.
        server_.setArguments({u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s});
        server_.start();
    }
    ~OwnXServer() {
        server_.kill();
        server_.waitForFinished(kDeadlineMs);
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // ":N" once the server listens; empty when it did not start.
    QString Display() {
        const QDeadlineTimer deadline(kDeadlineMs);
        while (!output_.contains('\n') && !deadline.hasExpired() &&
               server_.state() != QProcess::NotRunning) {
            server_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
            output_ += server_.readAllStandardOutput();
        }
        return output_.contains('\n') ? u":"_s + QString::fromLatin1(output_.trimmed()) : QString();
    }
    void Kill() {
        server_.kill();
        server_.waitForFinished(kDeadlineMs);
    }

private:
    QTemporaryDir folder_;
    QProcess server_;
    QByteArray output_;
};

TEST(LostDisplay, WhatWasTypedIsKeptAsADraft) {
    OwnXServer server;
    const QString display = server.Display();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(QStringLiteral(FAULTS_WINDOW_LOST_DISPLAY), {u"typed just now"_s});
    ASSERT_TRUE(WaitForOutput(window, "typed"));

    server.Kill();
    ASSERT_TRUE(window.waitForFinished(kDeadlineMs));
    EXPECT_NE(window.exitCode(), 0) << "Qt ends the program when its display goes away";

    QFile draft(SlotStore::DraftPath(0));
    ASSERT_TRUE(draft.open(QIODevice::ReadOnly)) << "no draft was written";
    EXPECT_EQ(SlotStore::ParseDraft(draft.readAll()).text, u"typed just now"_s);
}

} // namespace
