#pragma once

#include "copychannel.h"
#include "copyserver.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace testing_support {

// The display that the window of these tests shows on.
inline const QByteArray kServerDisplay = "x11/:7";

// A private runtime folder of the test's own, where the window's real server listens
// (StartServer; whether it could is the test's to check); it notes each slot asked for
// and each request to come to the front.
class ServerInRuntimeFolder : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        ASSERT_TRUE(QFile::setPermissions(runtime_.path(),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_); }

    std::unique_ptr<CopyServer> StartServer() {
        auto server = std::make_unique<CopyServer>(
            kServerDisplay,
            [this](int slot, CopyChannel::Verb verb) {
                (verb == CopyChannel::Verb::Paste ? pasted_ : copied_).push_back(slot);
                return clipboardTakes_;
            },
            [this] { ++shown_; });
        server->Listen();
        return server;
    }

    QByteArray SocketPath() const { return QFile::encodeName(CopyChannel::SocketPath()); }

    QTemporaryDir runtime_;
    QByteArray saved_;
    std::vector<int> copied_;
    std::vector<int> pasted_; // asked for the clipboard and the primary selection
    bool clipboardTakes_ = true;
    int shown_ = 0;
};

} // namespace testing_support
