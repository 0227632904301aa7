// The X server goes away while the window runs, just after typing: what was typed since
// the last draft is written on the way out, for the next start.
#include "drafts.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kDeadlineMs = 60000;

// A private X server of its own, on the display number it chose.
class OwnXServer {
public:
    OwnXServer() {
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
    window.start(QStringLiteral(FAULTS_WINDOW_LOST_DISPLAY), QStringList());

    // A few keys in, while typing goes on: the display goes away.
    QByteArray output;
    const QDeadlineTimer deadline(kDeadlineMs);
    while (!output.contains("typed 5\n") && !deadline.hasExpired() &&
           window.state() != QProcess::NotRunning) {
        window.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        output += window.readAllStandardOutput();
    }
    ASSERT_TRUE(output.contains("typed 5\n")) << output.toStdString();
    server.Kill();
    output += window.readAllStandardOutput();
    ASSERT_TRUE(window.waitForFinished(kDeadlineMs));
    EXPECT_NE(window.exitCode(), 0) << "Qt ends the program when its display goes away";

    // Every key reported before the kill is in the draft.
    qsizetype reported = 0;
    for (const QRegularExpressionMatch& match :
         QRegularExpression(u"typed (\\d+)"_s).globalMatch(QString::fromLatin1(output)))
        reported = std::max(reported, match.captured(1).toLongLong());
    QFile draft(SlotStore::DraftPath(0));
    ASSERT_TRUE(draft.open(QIODevice::ReadOnly)) << "no draft was written";
    const QString text = SlotStore::ParseDraft(draft.readAll()).text;
    EXPECT_GE(text.size(), reported) << text.toStdString();
    EXPECT_EQ(text, QString(text.size(), u'x'));
}

} // namespace
