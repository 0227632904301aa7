// Two copies of the program that save and close at the same moment: every slot file is
// wholly one copy's text, and the settings file stays valid, holding one copy's place.
#include "existence.h"
#include "faults/copy_texts.h"
#include "placement.h"
#include "slotstore.h"
#include "support/test_support.h"
#include "wholefile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using testing_support::ReadBytes;
using testing_support::SlotPath;

namespace {

constexpr int kRounds = 12;
constexpr int kSlots = SlotStore::kSlotCount;
constexpr int kDeadlineMs = 60000;

// Which copy's place the settings file holds (0 or 1), or -1 when it holds neither or
// is not valid.
int CopyInSettings(int round) {
    QSettings settings(testing_support::SettingsPath(), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return -1;
    bool leftOk = false;
    bool topOk = false;
    bool widthOk = false;
    bool heightOk = false;
    const double left = settings.value(u"WindowPos/Left"_s).toString().toDouble(&leftOk);
    const double top = settings.value(u"WindowPos/Top"_s).toString().toDouble(&topOk);
    const double width = settings.value(u"WindowPos/Width"_s).toString().toDouble(&widthOk);
    const double height = settings.value(u"WindowPos/Height"_s).toString().toDouble(&heightOk);
    if (!leftOk || !topOk || !widthOk || !heightOk || !(width > 0) || !(height > 0))
        return -1;
    for (int copy = 0; copy < 2; ++copy) {
        const QPoint place = faults::CopyPosition(copy, round);
        if (std::lround(left / 15) == place.x() && std::lround(top / 15) == place.y())
            return copy;
    }
    return -1;
}

TEST(TwoCopies, SavingAndClosingAtOnceLeavesEachFileWhollyOneCopysText) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    const QTemporaryDir runtime; // private, as the platform wants it
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    std::array<int, 2> settingsWins{};
    std::array<int, 2> slotWins{};
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::array<std::unique_ptr<QProcess>, 2> copies;
        for (int copy = 0; copy < 2; ++copy) {
            copies[copy] = std::make_unique<QProcess>();
            copies[copy]->setProcessEnvironment(environment);
            copies[copy]->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            copies[copy]->start(QStringLiteral(FAULTS_WINDOW_COPY),
                                {QString::number(copy), QString::number(round)});
        }
        for (auto& copy : copies)
            ASSERT_TRUE(testing_support::WaitForOutput(*copy, "ready\n", kDeadlineMs))
                << "a copy did not start";
        for (auto& copy : copies) {
            copy->write("go\n"); // at once: QProcess would hold it until the next wait
            copy->waitForBytesWritten(kDeadlineMs);
        }
        for (auto& copy : copies) {
            ASSERT_TRUE(copy->waitForFinished(kDeadlineMs));
            EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(copy->exitCode(), 0) << "1: the save failed, 2: the window stayed open";
        }
        for (int slot = 0; slot < kSlots; ++slot) {
            const QByteArray bytes = ReadBytes(SlotPath(slot + 1));
            int whose = -1;
            for (int copy = 0; copy < 2; ++copy) {
                const QString text = faults::CopyText(copy, round, slot);
                // Wholly that text, in the encoding the file kept from before.
                const Module1::DecodedText decoded = Module1::DecodeFileBytes(bytes);
                if (decoded.text == text &&
                    bytes == Module1::EncodeFileText(text, decoded.encoding).bytes)
                    whose = copy;
            }
            ASSERT_NE(whose, -1) << "slot " << slot + 1 << ": " << bytes.size() << " bytes";
            ++slotWins[whose];
        }
        const int inSettings = CopyInSettings(round);
        ASSERT_NE(inSettings, -1) << "the settings file is not one copy's valid placement";
        ++settingsWins[inSettings];
        // Nothing else was left in the data folder (no temporary files).
        EXPECT_EQ(QDir(Module1::DataFolder())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                      .size(),
                  kSlots);
    }
    std::printf("slot files held copy 0's text %d times, copy 1's %d times; settings held "
                "copy 0's place %d times, copy 1's %d times\n",
                slotWins[0], slotWins[1], settingsWins[0], settingsWins[1]);
}

} // namespace
