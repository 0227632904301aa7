// PlaySoundFile against a real sound server: a private PulseAudio, or PipeWire with its
// pulse server, with a null output, started and stopped by this test, and WAV files made
// by the test.
#include "desktop.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kServerDeadlineMs = 60000; // bounds a hang only

// A 16-bit mono PCM WAV file holding a 440 Hz tone.
QByteArray ToneWav(double seconds) {
    constexpr int kRate = 8000;
    const int frames = static_cast<int>(seconds * kRate);
    QByteArray samples(frames * 2, '\0');
    for (int i = 0; i < frames; ++i) {
        const auto value = static_cast<qint16>(
            8000 * std::sin(2 * std::numbers::pi * 440 * i / static_cast<double>(kRate)));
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
    u32(36 + samples.size());
    wav.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(samples.size());
    return wav + samples;
}

// The environment of a private sound server and of the tools that talk to it: its own
// folders under `folder`, no D-Bus bus and no display to reach the desktop's services
// through, no ALSA device, nothing of the machine's own sound server.
QProcessEnvironment PrivateEnvironment(const QString& folder) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, folder);
    environment.insert(u"XDG_CONFIG_HOME"_s, folder + u"/config"_s);
    environment.insert(u"XDG_STATE_HOME"_s, folder + u"/state"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, folder + u"/runtime"_s);
    environment.insert(u"ALSA_CONFIG_PATH"_s, folder + u"/alsa.conf"_s);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + folder + u"/no-bus"_s);
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, u"unix:path="_s + folder + u"/no-bus"_s);
    for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"PULSE_SERVER"_s,
                                u"PIPEWIRE_REMOTE"_s, u"PIPEWIRE_RUNTIME_DIR"_s})
        environment.remove(name);
    return environment;
}

// WirePlumber, PipeWire's session manager, with no devices of this machine and no
// portal (which needs D-Bus): it only links streams to the null output.
constexpr char kWirePlumberSettings[] =
    "default_access.properties['enable-flatpak-portal'] = false\n"
    "alsa_monitor.enabled = false\n"
    "v4l2_monitor.enabled = false\n"
    "libcamera_monitor.enabled = false\n";
constexpr char kWirePlumberBluetooth[] = "bluez_monitor.enabled = false\n";

// A sound server of our own that speaks PulseAudio's protocol, with a null output as its
// default sink, in a private folder. PulseAudio itself: no configuration files read, no
// exit when idle. Or PipeWire with its pulse server and its session manager. Runs as
// whichever user runs the test (root too: the servers only warn then).
class SoundServer {
public:
    enum class Kind { PulseAudio, PipeWire };

    SoundServer(Kind kind, const QString& folder) : kind_(kind), folder_(folder) {}
    ~SoundServer() { Stop(); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    QString Name() const { return kind_ == Kind::PulseAudio ? u"PulseAudio"_s : u"PipeWire"_s; }

    // Empty when the server plays; otherwise why it does not.
    QString Start() {
        const QStringList programs = kind_ == Kind::PulseAudio
                                         ? QStringList{u"pulseaudio"_s, u"pactl"_s}
                                         : QStringList{u"pipewire"_s, u"pw-cli"_s, u"wireplumber"_s,
                                                       u"pipewire-pulse"_s, u"pactl"_s};
        for (const QString& program : programs) {
            if (QStandardPaths::findExecutable(program).isEmpty())
                return program + u" is not installed (scripts/packages/desktop.txt)"_s;
        }
        QDir().mkpath(folder_ + u"/runtime/pulse"_s);
        QFile::setPermissions(folder_ + u"/runtime"_s,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        testing_support::WriteBytes(folder_ + u"/alsa.conf"_s, QByteArray());
        const QString failure = kind_ == Kind::PulseAudio ? StartPulseAudio() : StartPipeWire();
        if (!failure.isEmpty())
            return Name() + u": "_s + failure + u"\n"_s + Output();
        return {};
    }

    void Stop() {
        for (auto process = processes_.rbegin(); process != processes_.rend(); ++process) {
            if ((*process)->state() == QProcess::NotRunning)
                continue;
            (*process)->terminate();
            if (!(*process)->waitForFinished(kServerDeadlineMs))
                (*process)->kill();
            (*process)->waitForFinished();
        }
        processes_.clear();
    }

    QString Address() const { return u"unix:"_s + folder_ + u"/runtime/pulse/native"_s; }

    // The output of `pactl ARGS` against this server, or nothing when it fails.
    std::optional<QString> Pactl(const QStringList& arguments) const {
        return Run(u"pactl"_s, arguments);
    }

private:
    static constexpr auto kSink = "pomutaro_test_sink";

    QString StartPulseAudio() {
        if (!Launch(u"pulseaudio"_s,
                    {u"-n"_s, u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s,
                     u"--high-priority=no"_s, u"--realtime=no"_s, u"--log-target=stderr"_s, u"-L"_s,
                     u"module-null-sink sink_name="_s + QLatin1StringView(kSink), u"-L"_s,
                     u"module-native-protocol-unix auth-anonymous=1 socket="_s + Address().mid(5)}))
            return u"pulseaudio did not start"_s;
        return WaitForDefaultSink();
    }

    QString StartPipeWire() {
        QDir().mkpath(folder_ + u"/config/wireplumber/main.lua.d"_s);
        QDir().mkpath(folder_ + u"/config/wireplumber/bluetooth.lua.d"_s);
        testing_support::WriteBytes(folder_ + u"/config/wireplumber/main.lua.d/60-private.lua"_s,
                                    kWirePlumberSettings);
        testing_support::WriteBytes(folder_ +
                                        u"/config/wireplumber/bluetooth.lua.d/60-private.lua"_s,
                                    kWirePlumberBluetooth);
        if (!Launch(u"pipewire"_s, {}))
            return u"pipewire did not start"_s;
        if (!WaitUntil([&] { return Run(u"pw-cli"_s, {u"info"_s, u"0"_s}).has_value(); }))
            return u"pipewire does not answer"_s;
        if (!Launch(u"wireplumber"_s, {}) || !Launch(u"pipewire-pulse"_s, {}))
            return u"wireplumber or pipewire-pulse did not start"_s;
        if (!WaitUntil([&] { return Pactl({u"info"_s}).has_value(); }))
            return u"pipewire-pulse does not answer"_s;
        if (!Pactl({u"load-module"_s, u"module-null-sink"_s,
                    u"sink_name="_s + QLatin1StringView(kSink)}))
            return u"the null output could not be made"_s;
        return WaitForDefaultSink();
    }

    // Makes the null output the default sink; with PipeWire the session manager takes
    // it up (and then links streams to it) once it has seen the new output.
    QString WaitForDefaultSink() {
        const bool ready = WaitUntil([&] {
            return Pactl({u"set-default-sink"_s, QLatin1StringView(kSink)}) &&
                   Pactl({u"get-default-sink"_s}).value_or(QString()).trimmed() ==
                       QLatin1StringView(kSink);
        });
        return ready ? QString() : u"the null output did not become the default sink"_s;
    }

    bool Launch(const QString& program, const QStringList& arguments) {
        auto& process = processes_.emplace_back(std::make_unique<QProcess>());
        process->setProcessEnvironment(PrivateEnvironment(folder_));
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, arguments);
        return process->waitForStarted(kServerDeadlineMs);
    }

    // Waits until `ready` holds; false when a server process ends first, or after a
    // deadline that only bounds a hang.
    bool WaitUntil(const std::function<bool()>& ready) const {
        const auto ended = [&] {
            return std::any_of(processes_.begin(), processes_.end(), [](const auto& process) {
                return process->state() == QProcess::NotRunning;
            });
        };
        return QTest::qWaitFor([&] { return ended() || ready(); }, kServerDeadlineMs) && !ended();
    }

    std::optional<QString> Run(const QString& program, const QStringList& arguments) const {
        QProcess tool;
        QProcessEnvironment environment = PrivateEnvironment(folder_);
        environment.insert(u"PULSE_SERVER"_s, Address());
        tool.setProcessEnvironment(environment);
        tool.start(program, arguments);
        if (!tool.waitForFinished(kServerDeadlineMs) || tool.exitStatus() != QProcess::NormalExit ||
            tool.exitCode() != 0)
            return std::nullopt;
        return QString::fromLocal8Bit(tool.readAllStandardOutput());
    }

    QString Output() {
        QString output;
        for (const auto& process : processes_)
            output += QString::fromLocal8Bit(process->readAll());
        return output;
    }

    Kind kind_;
    QString folder_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// The servers to try, in turn: PulseAudio, then PipeWire. POMUTARO_SOUND_SERVER
// (pulseaudio or pipewire) chooses one, which must then run.
std::vector<SoundServer::Kind> ServersToTry() {
    const QString chosen = qEnvironmentVariable("POMUTARO_SOUND_SERVER").toLower();
    if (chosen == u"pulseaudio"_s)
        return {SoundServer::Kind::PulseAudio};
    if (chosen == u"pipewire"_s)
        return {SoundServer::Kind::PipeWire};
    return {SoundServer::Kind::PulseAudio, SoundServer::Kind::PipeWire};
}

class DesktopSoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(folder_->isValid());
        StartAServer();
        // libcanberra's PulseAudio client finds the server here; it never starts one.
        // Without a server of ours, nothing may reach this machine's own.
        qputenv("PULSE_SERVER", server_ ? server_->Address().toUtf8()
                                        : "unix:" + QFile::encodeName(Path(u"no-server"_s)));
        // ALSA, libcanberra's other way out, sees no device, whatever this machine has.
        testing_support::WriteBytes(Path(u"alsa.conf"_s), QByteArray());
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(Path(u"alsa.conf"_s)));
        testing_support::WriteBytes(Path(u"long.wav"_s), ToneWav(60));
        testing_support::WriteBytes(Path(u"short.wav"_s), ToneWav(0.2));
        testing_support::WriteBytes(Path(u"text.wav"_s), "RIFF? no, just a text file\n");
        testing_support::WriteBytes(Path(u"empty.wav"_s), QByteArray());
    }

    static void TearDownTestSuite() {
        server_.reset();
        folder_.reset();
    }

    static void StartAServer() {
        const auto kinds = ServersToTry();
        chosen_ = kinds.size() == 1;
        for (const SoundServer::Kind kind : kinds) {
            auto server = std::make_unique<SoundServer>(
                kind, Path(u"server"_s + QString::number(static_cast<int>(kind))));
            const QString failure = server->Start();
            if (failure.isEmpty()) {
                std::printf("Sound server: a private %s\n", qPrintable(server->Name()));
                server_ = std::move(server);
                return;
            }
            whyNoServer_ += failure.trimmed() + u'\n';
        }
    }

    static QString Path(const QString& name) { return folder_->path() + u'/' + name; }

    // The streams the server is playing, with their properties.
    static QString SinkInputs() {
        return server_->Pactl({u"list"_s, u"sink-inputs"_s}).value_or(u"?"_s);
    }

    static inline std::unique_ptr<QTemporaryDir> folder_;
    static inline std::unique_ptr<SoundServer> server_;
    static inline QString whyNoServer_;
    static inline bool chosen_ = false;
};

// Skips the calling test, with the reason, only where no sound server can run here; a
// server chosen with POMUTARO_SOUND_SERVER must run.
#define REQUIRE_SOUND_SERVER()                                                                     \
    do {                                                                                           \
        if (!server_ && chosen_)                                                                   \
            FAIL() << "the chosen sound server does not run:\n" << whyNoServer_.toStdString();     \
        if (!server_)                                                                              \
            GTEST_SKIP() << "no sound server can run here:\n" << whyNoServer_.toStdString();       \
    } while (false)

TEST_F(DesktopSoundTest, PlaysAWavFileInTheBackground) {
    REQUIRE_SOUND_SERVER();
    const QString wav = Path(u"long.wav"_s);
    // A minute-long sound: True comes back while the server is still playing it.
    ASSERT_TRUE(Module1::PlaySoundFile(wav));
    const QString filename = u"media.filename = \""_s + wav + u'"';
    EXPECT_TRUE(QTest::qWaitFor([&] { return SinkInputs().contains(filename); }, kServerDeadlineMs))
        << SinkInputs().toStdString();
}

TEST_F(DesktopSoundTest, ReleasesTheSoundWhenItHasEnded) {
    REQUIRE_SOUND_SERVER();
    const QString wav = Path(u"short.wav"_s);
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
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(Path(u"no-server"_s)));
    EXPECT_FALSE(Module1::PlaySoundFile(Path(u"short.wav"_s)));
    qputenv("PULSE_SERVER", address);
}

} // namespace
