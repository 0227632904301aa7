// PlaySoundFile against a real sound server: a private PulseAudio with a null output,
// started and stopped by this test, and WAV files made by the test.
#include "common/desktop.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>

using namespace Qt::Literals::StringLiterals;

namespace {

// Limits each wait separately: for the server to become ready or to end, for one pactl run, and
// for a playback to appear or be released.
constexpr int kServerDeadlineMs = 15000;

// A 16-bit mono PCM WAV file holding a 440 Hz tone.
QByteArray ToneWav(double seconds) {
    constexpr int kRate = 8000;
    // 0.2 seconds give 1600 frames and 3200 sample bytes; 60 seconds give 480000 frames and 960000
    // bytes.
    const int frames = static_cast<int>(seconds * kRate);
    QByteArray samples(frames * 2, '\0');
    for (int i = 0; i < frames; ++i) {
        // The peak of 8000 stays well inside the 16-bit range of 32767, so the cast cannot
        // overflow.
        const auto value = static_cast<qint16>(
            8000 * std::sin(2 * std::numbers::pi * 440 * i / static_cast<double>(kRate)));
        // WAV numbers are little-endian whatever the host's byte order; frame i starts at byte 2 *
        // i.
        qToLittleEndian(value, samples.data() + 2 * i);
    }
    QByteArray wav;
    const auto u32 = [&](quint32 v) {
        char bytes[4];
        qToLittleEndian(v, bytes);
        wav.append(bytes, 4);
    };
    const auto u16 = [&](quint16 v) {
        char bytes[2];
        qToLittleEndian(v, bytes);
        wav.append(bytes, 2);
    };
    wav.append("RIFF");
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8
    // of the data chunk's header, then the samples. The 0.2 second file has 36 + 3200 = 3236 here.
    u32(36 + samples.size());
    wav.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(kRate);
    // Bytes per second, 8000 frames of 2 bytes each; the next two fields are the bytes per frame
    // and the bits per sample, so the three must change together.
    u32(kRate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(samples.size());
    return wav + samples;
}

// A PulseAudio server of our own: a null sink and a native socket in a private folder,
// no configuration files read, no exit when idle. Runs as whichever user runs the test
// (root too: PulseAudio only warns then).
class SoundServer {
public:
    explicit SoundServer(const QString& folder) : folder_(folder) {}
    ~SoundServer() { Stop(); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Returns an empty text once the server answers, otherwise the reason it does not, which the
    // fixture prints as its failure message.
    QString Start() {
        const QString program = QStandardPaths::findExecutable(u"pulseaudio"_s);
        if (program.isEmpty())
            return u"pulseaudio is not installed (scripts/packages/desktop.txt)"_s;
        QDir().mkpath(folder_ + u"/runtime"_s);
        QFile::setPermissions(folder_ + u"/runtime"_s,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, folder_);
        environment.insert(u"XDG_CONFIG_HOME"_s, folder_ + u"/config"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, folder_ + u"/runtime"_s);
        // An address inherited from the caller's environment must not reach the private server.
        environment.remove(u"PULSE_SERVER"_s);
        server_.setProcessEnvironment(environment);
        // The server logs to stderr; merging the channels puts that log into the readAll() of the
        // failure message below.
        server_.setProcessChannelMode(QProcess::MergedChannels);
        // Without daemonizing, the server stays this QProcess's own child, so state() and
        // terminate() act on the server itself. The null sink and the socket module are loaded by
        // name because -n skips the default startup script.
        server_.start(program,
                      {u"-n"_s, u"--daemonize=no"_s, u"--exit-idle-time=-1"_s,
                       u"--use-pid-file=no"_s, u"--high-priority=no"_s, u"--realtime=no"_s,
                       u"--log-target=stderr"_s, u"-L"_s, u"module-null-sink"_s, u"-L"_s,
                       u"module-native-protocol-unix auth-anonymous=1 socket="_s + Socket()});
        if (!server_.waitForStarted())
            return u"pulseaudio did not start: "_s + server_.errorString();
        // A started process may not listen yet, so pactl is asked until it succeeds. A server that
        // has ended also stops the wait, which saves sitting out the deadline.
        const bool ready = QTest::qWaitFor(
            [&] { return server_.state() != QProcess::Running || Pactl({u"info"_s}).has_value(); },
            kServerDeadlineMs);
        // The state is tested again because the wait also reports success when the server has
        // ended.
        if (!ready || server_.state() != QProcess::Running)
            return u"pulseaudio is not ready: "_s + QString::fromLocal8Bit(server_.readAll());
        return {};
    }

    void Stop() {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        if (!server_.waitForFinished(kServerDeadlineMs))
            server_.kill();
        // Collects the process after a kill; after a normal end it returns at once.
        server_.waitForFinished();
    }

    QString Address() const { return u"unix:"_s + Socket(); }

    // The output of `pactl ARGS` against this server, or nothing when it fails.
    std::optional<QString> Pactl(const QStringList& arguments) const {
        QProcess pactl;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PULSE_SERVER"_s, Address());
        pactl.setProcessEnvironment(environment);
        pactl.start(u"pactl"_s, arguments);
        // waitForFinished also fails when pactl could not be started, so a missing tool gives
        // nothing, just as an error exit does.
        if (!pactl.waitForFinished(kServerDeadlineMs) ||
            pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0)
            return std::nullopt;
        return QString::fromLocal8Bit(pactl.readAllStandardOutput());
    }

private:
    QString Socket() const { return folder_ + u"/runtime/native"_s; }

    QString folder_;
    QProcess server_;
};

class DesktopSoundTest : public ::testing::Test {
protected:
    // One server serves the whole suite. The folder comes first because the server's socket and
    // the sound files lie in it, and PULSE_SERVER is set before any test plays a sound.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(folder_->isValid());
        server_ = std::make_unique<SoundServer>(folder_->path() + u"/server"_s);
        const QString failure = server_->Start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        // libcanberra's PulseAudio client finds the server here; it never starts one.
        qputenv("PULSE_SERVER", server_->Address().toUtf8());
        // ALSA, libcanberra's other way out, sees no device, whatever this machine has.
        testing_support::WriteBytes(Path(u"alsa.conf"_s), QByteArray());
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(Path(u"alsa.conf"_s)));
        testing_support::WriteBytes(Path(u"long.wav"_s), ToneWav(60));
        testing_support::WriteBytes(Path(u"short.wav"_s), ToneWav(0.2));
        // Starts with the letters of a WAV header but holds no audio, so a check of the first four
        // bytes alone would accept it.
        testing_support::WriteBytes(Path(u"text.wav"_s), "RIFF? no, just a text file\n");
        testing_support::WriteBytes(Path(u"empty.wav"_s), QByteArray());
    }

    static void TearDownTestSuite() {
        // The server stops before the folder holding its socket is removed.
        server_.reset();
        folder_.reset();
    }

    static QString Path(const QString& name) { return folder_->path() + u'/' + name; }

    // The streams the server is playing, with their properties.
    static QString SinkInputs() {
        // A failed query becomes "?", which matches no file name and shows up in the failure
        // message.
        return server_->Pactl({u"list"_s, u"sink-inputs"_s}).value_or(u"?"_s);
    }

    static inline std::unique_ptr<QTemporaryDir> folder_;
    static inline std::unique_ptr<SoundServer> server_;
};

TEST_F(DesktopSoundTest, PlaysAWavFileInTheBackground) {
    const QString wav = Path(u"long.wav"_s);
    // A minute-long sound: True comes back while the server is still playing it.
    ASSERT_TRUE(Module1::PlaySoundFile(wav));
    // The server lists the playing stream with its file's path, which tells this sound apart from
    // any other stream.
    const QString filename = u"media.filename = \""_s + wav + u'"';
    EXPECT_TRUE(QTest::qWaitFor([&] { return SinkInputs().contains(filename); }, kServerDeadlineMs))
        << SinkInputs().toStdString();
}

TEST_F(DesktopSoundTest, ReleasesTheSoundWhenItHasEnded) {
    const QString wav = Path(u"short.wav"_s);
    // Counts the application's direct child objects. The count taken before the call must come
    // back within the deadline, while qWaitFor keeps the event loop running.
    const auto owned = [] { return QCoreApplication::instance()->children().size(); };
    const auto before = owned();
    ASSERT_TRUE(Module1::PlaySoundFile(wav));
    EXPECT_TRUE(QTest::qWaitFor([&] { return owned() == before; }, kServerDeadlineMs))
        << "the playback of a finished sound is still held";
}

TEST_F(DesktopSoundTest, FalseWhenNoSoundCanBePlayed) {
    struct Case {
        const char* what;
        QString path;
    };
    const Case cases[] = {
        {"missing file", Path(u"missing.wav"_s)},
        {"not audio", Path(u"text.wav"_s)},
        {"empty file", Path(u"empty.wav"_s)},
        {"folder", folder_->path()},
        {"empty path", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Module1::PlaySoundFile(c.path));
    }
}

TEST_F(DesktopSoundTest, FalseWithoutASoundServer) {
    const QByteArray address = qgetenv("PULSE_SERVER");
    // The server keeps running; only the address leads to a socket that does not exist. The check
    // below is an EXPECT, so the line restoring the address is reached even when it fails, and
    // other tests find the server again.
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(Path(u"no-server"_s)));
    EXPECT_FALSE(Module1::PlaySoundFile(Path(u"short.wav"_s)));
    qputenv("PULSE_SERVER", address);
}

} // namespace
