// The path and text helpers against what each promises, on any text.
//
// The input is UTF-8 text. The pure helpers are checked against plain restatements of
// their rules; TrueCasePath is run on the text as a path below a small folder tree made
// at start (mixed-case names, a dot-name, a link), and must give the empty text or a
// path that exists.
#include "existence.h"
#include "paths.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace {

void Check(bool holds, const char* what, const QString& input) {
    if (holds)
        return;
    std::fprintf(stderr, "property violated: %s, input \"%s\"\n", what, qPrintable(input));
    std::abort();
}

QString ReferenceParentFolder(const QString& path) {
    // The last "/" among the last 261 characters.
    for (qsizetype i = path.size() - 1; i >= 0 && i >= path.size() - 261; --i) {
        if (path[i] == u'/')
            return path.left(i + 1);
    }
    return {};
}

void CheckTextHelpers(const QString& text) {
    const QString added = Module1::AddBackslash(text);
    Check(added == (text.endsWith(u'/') ? text : text + u'/'), "AddBackslash", text);
    const QString quoted = Module1::QuoteText(text);
    Check(quoted == (text.startsWith(u'"') ? text : u'"' + text + u'"'), "QuoteText", text);
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    Check(Module1::CutAtNul(text) == (nul < 0 ? QString() : text.left(nul)), "CutAtNul", text);
    Check(Module1::ParentFolder(text) == ReferenceParentFolder(text), "ParentFolder", text);
}

// A small tree that the fuzzed paths walk: /Tree/{Alpha/{beta.TXT,.hidden},Gamma,link}.
const QString& TreeRoot() {
    static const QTemporaryDir* const dir = [] {
        auto* made = new QTemporaryDir(); // lives until the fuzzer exits
        const QDir root(made->path());
        root.mkpath(u"Alpha"_s);
        root.mkpath(u"Gamma/Delta"_s);
        for (const QString& name : {u"Alpha/beta.TXT"_s, u"Alpha/.hidden"_s, u"ぽむ.dat"_s}) {
            QFile file(root.filePath(name));
            file.open(QIODevice::WriteOnly);
        }
        QFile::link(root.filePath(u"Alpha"_s), root.filePath(u"link"_s));
        return made;
    }();
    static const QString path = dir->path();
    return path;
}

void CheckTrueCasePath(const QString& relative) {
    // Keep the walk inside the tree and its parents: no ".." chains far up, no long paths.
    if (relative.size() > 200 || relative.count(u"..") > 2)
        return;
    const QString path = TreeRoot() + u'/' + relative;
    const QString result = Module1::TrueCasePath(path);
    if (result.isEmpty())
        return;
    Check(result.startsWith(u'/'), "TrueCasePath keeps an absolute path absolute", path);
    Check(result == u"/"_s || !result.endsWith(u'/'), "TrueCasePath ends without /", path);
    Check(Module1::ExistsAsFileOrFolder(result) ||
              Module1::ExistsAsFileOrFolder(Module1::AddBackslash(result)),
          "TrueCasePath gives a path that exists", path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CheckTextHelpers(text);
    CheckTrueCasePath(text);
    return 0;
}
