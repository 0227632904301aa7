/*
 * Gives the tests helpers for files, the paths of the program's own files, an answerer for modal
 * message boxes and a wait on a child process's output. BoxAnswerer works from a repeating timer,
 * so a test creates it before the call that opens a box: the box's nested event loop then fires
 * the timer, which records the box and clicks an answer. Answers are used up in the order the
 * boxes appear.
 */
#include "support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPushButton>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace testing_support {
namespace {

SeenBox Describe(const QMessageBox& box) {
    SeenBox seen{
        box.windowTitle(),     box.text(), box.textFormat(), box.icon(), box.standardButtons(),
        QMessageBox::NoButton, {}};
    if (box.defaultButton() != nullptr)
        seen.defaultButton = box.standardButton(box.defaultButton());
    for (const QAbstractButton* button : box.buttons())
        seen.buttonTexts.append(button->text());
    return seen;
}

} // namespace

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    // ASSERT_ macros leave this function only; the calling test runs on after a failure unless it
    // checks for one.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Where a user finds the program's files, worked out here rather than taken from the
// program, so that a test also catches a file that moved.
QString SlotPath(int slot) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           u"/ぽむたろ/data%1.dat"_s.arg(slot);
}

QString SettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/ぽむたろ.ini"_s;
}

BoxAnswerer::BoxAnswerer(QList<QMessageBox::StandardButton> answers)
    : answers_(std::move(answers)), answerCount_(answers_.size()) {
    // The connection has no context object, but timer_ is a member, so the captured this outlives
    // every timeout.
    QObject::connect(&timer_, &QTimer::timeout, [this] { AnswerVisibleBox(); });
    timer_.start(5);
}

void BoxAnswerer::AnswerVisibleBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible())
        return;
    seen_.append(Describe(*box));
    // An answer whose button the box lacks yields null, and the box is rejected below instead of
    // staying open.
    QAbstractButton* button =
        answers_.isEmpty() ? box->escapeButton() : box->button(answers_.takeFirst());
    if (button != nullptr)
        button->click();
    else
        box->reject();
}

bool WaitForOutput(QProcess& process, const QByteArray& text, int deadlineMs) {
    const QDeadlineTimer deadline(deadlineMs);
    QByteArray output;
    while (!output.contains(text) && !deadline.hasExpired() &&
           process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        // Chunks are collected, so a text split over two reads is still found.
        output += process.readAllStandardOutput();
    }
    return output.contains(text);
}

} // namespace testing_support
