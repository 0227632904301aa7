#pragma once

#include <QByteArray>
#include <QList>
#include <QMessageBox>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <ostream>

// Failures show texts as texts (GoogleTest finds this next to QString).
void PrintTo(const QString& text, std::ostream* out);

namespace testing_support {

// Writes `bytes` to `path`, replacing it; fails the calling test on error.
void WriteBytes(const QString& path, const QByteArray& bytes);

// The bytes of the file at `path` (empty when it cannot be read).
QByteArray ReadBytes(const QString& path);

// The file of slot `slot` (1..6) in the program's data folder.
QString SlotPath(int slot);

// The program's settings file, which holds the window's placement.
QString SettingsPath();

// What a message box showed.
struct SeenBox {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QStringList buttonTexts; // in the box's order
};

// Answers the modal message boxes shown while it lives, in order, with `answers`; a box
// beyond the answers is dismissed with its escape button. Records every box.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers = {});
    explicit BoxAnswerer(QMessageBox::StandardButton answer)
        : BoxAnswerer(QList<QMessageBox::StandardButton>{answer}) {}

    const QList<SeenBox>& seen() const { return seen_; }
    // True once every given answer has been used.
    bool Answered() const { return seen_.size() >= answerCount_; }
    // The text and the button texts of the last box seen.
    QString Text() const { return seen_.isEmpty() ? QString() : seen_.last().text; }
    QStringList ButtonTexts() const {
        return seen_.isEmpty() ? QStringList() : seen_.last().buttonTexts;
    }

private:
    void AnswerVisibleBox();

    QList<QMessageBox::StandardButton> answers_;
    qsizetype answerCount_ = 0;
    QList<SeenBox> seen_;
    QTimer timer_;
};

// Reads `process`'s standard output until it holds `text`, the process ends or
// `deadlineMs` pass; true when it came.
bool WaitForOutput(QProcess& process, const QByteArray& text, int deadlineMs = 60000);

} // namespace testing_support
