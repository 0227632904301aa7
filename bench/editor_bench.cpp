// pomutaro_bench_editor: the slot editor against QLineEdit on big texts, side by side.
//
//   pomutaro_bench_editor ROUNDS SIZE_KIB...
//
// Runs in-process on the X display (bench/run.sh starts Xvfb with openbox). Each editor
// stands alone in a shown, active window, as large as a slot and in the slot's font,
// holding a text of SIZE_KIB × 1024 characters (Japanese and ASCII words). Each action
// is timed from the key event to the end of the repaint it causes (the next frame):
// typing, Backspace, a caret step and a Shift+arrow selection step at the start, in the
// middle and at the end; a paste of the whole text into an empty box; select all then
// Delete; loading the text. Idle CPU is the process's CPU time over wall time while the
// caret blinks in the focused box. Prints one line a sample:
//   editor size_kib measure value
// with editor "slotedit" or "qlineedit" and the value in ms (or % of a core for idle).
// QLineEdit is skipped above 1 MiB: one keystroke there takes seconds.
#include "posix.h"
#include "slotedit.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

QString benchText(qsizetype characters) {
    const QString unit = u"ぽむたろ snippet 0123456789 "_s;
    QString text;
    text.reserve(characters);
    while (text.size() + unit.size() <= characters)
        text += unit;
    text += QString(characters - text.size(), u'x');
    return text;
}

QFont slotFont() {
    QFont font;
    font.setFamilies(
        {u"ＭＳ ゴシック"_s, u"IPAGothic"_s, u"Noto Sans Mono CJK JP"_s, u"monospace"_s});
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(14.25);
    return font;
}

void press(QWidget* edit, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           const QString& text = {}) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(edit, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(edit, &up);
}

// Calls on either editor, by the API both share.
template <typename Edit> class Subject {
public:
    Subject(const char* name, const QString& text) : name_(name) {
        edit_ = new Edit(&window_);
        edit_->setGeometry(0, 0, 113, 27);
        edit_->setFont(slotFont());
        QPalette colours;
        colours.setColor(QPalette::Base, Qt::black);
        colours.setColor(QPalette::Text, Qt::white);
        edit_->setPalette(colours);
        if constexpr (std::is_same_v<Edit, QLineEdit>)
            edit_->setMaxLength(std::numeric_limits<int>::max());
        window_.resize(113, 27);
        window_.show();
        window_.activateWindow();
        edit_->setFocus();
        QElapsedTimer waited;
        waited.start();
        while (!edit_->hasFocus() && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        text_ = text;
    }

    void frame() {
        edit_->repaint();
        QApplication::processEvents();
    }

    // One timed sample: `prepare` untimed, `act` and the frame it causes timed, `undo`
    // untimed.
    void sample(const std::string& measure, const std::function<void()>& prepare,
                const std::function<void()>& act, const std::function<void()>& restore) {
        prepare();
        frame();
        const auto start = Clock::now();
        act();
        frame();
        const double ms = millisecondsSince(start);
        restore();
        std::printf("%s %lld %s %.3f\n", name_, static_cast<long long>(text_.size() / 1024),
                    measure.c_str(), ms);
        std::fflush(stdout);
    }

    void measureAll(int rounds) {
        for (int round = 0; round < rounds; ++round)
            sample(
                "load", [] {}, [this] { edit_->setText(text_); }, [] {});
        const qsizetype size = text_.size();
        const std::pair<const char*, qsizetype> places[] = {
            {"start", 0}, {"middle", size / 2}, {"end", size}};
        for (const auto& [place, at] : places)
            measureAt(place, static_cast<int>(at), rounds);
        measureWhole(rounds);
        measureIdle();
    }

private:
    void measureAt(const char* place, int at, int rounds) {
        const auto name = [&](const char* what) { return std::string(what) + "@" + place; };
        const auto putCaret = [this, at] { edit_->setCursorPosition(at); };
        for (int round = 0; round < rounds; ++round) {
            sample(
                name("insert"), putCaret,
                [this] { press(edit_, Qt::Key_X, Qt::NoModifier, u"x"_s); },
                [this] { press(edit_, Qt::Key_Backspace); });
            sample(
                name("delete"), [this, at] { edit_->setCursorPosition(std::max(at, 1)); },
                [this] { press(edit_, Qt::Key_Backspace); },
                [this] { press(edit_, Qt::Key_X, Qt::NoModifier, u"x"_s); });
            sample(
                name("caret"), [this, at] { edit_->setCursorPosition(std::max(at - 1, 0)); },
                [this] { press(edit_, Qt::Key_Right); }, [] {});
            sample(
                name("select"), [this, at] { edit_->setCursorPosition(std::max(at - 1, 0)); },
                [this] { press(edit_, Qt::Key_Right, Qt::ShiftModifier); },
                [this] { edit_->deselect(); });
        }
    }

    void measureWhole(int rounds) {
        for (int round = 0; round < rounds; ++round) {
            sample(
                "paste",
                [this] {
                    QGuiApplication::clipboard()->setText(text_);
                    edit_->setText(QString());
                },
                [this] { press(edit_, Qt::Key_V, Qt::ControlModifier); },
                [this] { edit_->setText(text_); });
            sample(
                "selectall-delete", [] {},
                [this] {
                    press(edit_, Qt::Key_A, Qt::ControlModifier);
                    press(edit_, Qt::Key_Delete);
                },
                [this] { edit_->setText(text_); });
        }
    }

    // CPU used while nothing happens but the caret blinking in the middle of the text.
    void measureIdle() {
        edit_->setCursorPosition(static_cast<int>(text_.size() / 2));
        frame();
        QEventLoop idle;
        QTimer::singleShot(3000, &idle, &QEventLoop::quit);
        const double cpuStart = processCpuSeconds();
        const auto wallStart = Clock::now();
        idle.exec();
        const double cpu = processCpuSeconds() - cpuStart;
        const double wall = millisecondsSince(wallStart) / 1000;
        std::printf("%s %lld idle-cpu %.3f\n", name_, static_cast<long long>(text_.size() / 1024),
                    100 * cpu / wall);
        std::fflush(stdout);
    }

    const char* name_;
    QWidget window_;
    Edit* edit_ = nullptr;
    QString text_;
};

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pomutaro_bench_editor ROUNDS SIZE_KIB...\n");
        return 2;
    }
    Module1::KeepFreedMemoryForBigTexts(); // as the program does
    QApplication app(argc, argv);
    const int rounds = std::atoi(argv[1]);
    for (int arg = 2; arg < argc; ++arg) {
        const qsizetype kib = std::atoi(argv[arg]);
        const QString text = benchText(kib * 1024);
        {
            Subject<SlotEdit> slotEdit("slotedit", text);
            slotEdit.measureAll(rounds);
        }
        if (kib <= 1024) {
            Subject<QLineEdit> lineEdit("qlineedit", text);
            lineEdit.measureAll(kib >= 1024 ? std::min(rounds, 3) : rounds);
        }
    }
    return 0;
}
