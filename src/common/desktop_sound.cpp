#include "desktop.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QThread>
#include <canberra.h>
#include <memory>

// Sounds through libcanberra, which hands the file to the sound server (PulseAudio or
// PipeWire) or to ALSA. libcanberra reads WAV and Ogg Vorbis files; it checks the
// file before it starts, so a missing or non-audio file fails at once.
namespace Module1 {

namespace {

struct ProplistDestroy {
    void operator()(ca_proplist* properties) const { ca_proplist_destroy(properties); }
};
using Proplist = std::unique_ptr<ca_proplist, ProplistDestroy>;

Proplist SoundProperties(const QString& path) {
    ca_proplist* properties = nullptr;
    if (ca_proplist_create(&properties) != CA_SUCCESS)
        return {};
    Proplist owned(properties);
    if (ca_proplist_sets(properties, CA_PROP_MEDIA_FILENAME, QFile::encodeName(path).constData()) !=
        CA_SUCCESS)
        return {};
    return owned;
}

// One sound on its way. The libcanberra context must live until the sound has ended,
// so the application object owns it, and libcanberra's end-of-sound callback (on its
// own thread) asks for its deletion on the application's thread. Deleting it earlier,
// for instance when the application ends, stops the sound.
class SoundPlayback final : public QObject {
public:
    explicit SoundPlayback(QObject* owner) : QObject(owner) {}
    ~SoundPlayback() override {
        if (context_)
            ca_context_destroy(context_);
    }
    SoundPlayback(const SoundPlayback&) = delete;
    SoundPlayback& operator=(const SoundPlayback&) = delete;

    // True when the sound server has accepted the file and started playing it.
    bool Start(const QString& path) {
        const Proplist properties = SoundProperties(path);
        if (!properties || ca_context_create(&context_) != CA_SUCCESS)
            return false;
        const QByteArray application = QCoreApplication::applicationName().toUtf8();
        if (!application.isEmpty())
            ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, application.constData(),
                                    nullptr);
        return ca_context_play_full(context_, 0, properties.get(), &SoundPlayback::Ended, this) ==
               CA_SUCCESS;
    }

private:
    // Called once the sound has ended, failed or been cancelled (never when the play
    // request itself failed).
    static void Ended(ca_context*, uint32_t, int, void* playback) {
        static_cast<SoundPlayback*>(playback)->deleteLater();
    }

    ca_context* context_ = nullptr;
};

} // namespace

bool PlaySoundFile(const QString& path) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || application->thread() != QThread::currentThread() || path.isEmpty())
        return false;
    auto playback = std::make_unique<SoundPlayback>(application);
    if (!playback->Start(path))
        return false;
    playback.release(); // owned by the application until the sound ends
    return true;
}

} // namespace Module1
