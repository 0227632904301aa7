// The wildcard matcher of the existence tests against a plain reference matcher.
//
// The input is "pattern NUL name" in UTF-8 (without a NUL, all of it is the pattern and
// the name is empty). "*" matches any run of characters, "?" exactly one, and a pattern
// that ends with ".*" also matches names without a dot.
#include "existence.h"

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Dynamic programming over (pattern position, name position): slow and obviously right.
bool ReferenceGlob(QStringView name, QStringView pattern) {
    const qsizetype n = name.size();
    const qsizetype m = pattern.size();
    // matches[j] for the current pattern prefix: does it match name.left(j)?
    std::vector<char> matches(static_cast<size_t>(n + 1), 0);
    matches[0] = 1;
    for (qsizetype p = 0; p < m; ++p) {
        std::vector<char> next(static_cast<size_t>(n + 1), 0);
        const QChar c = pattern[p];
        for (qsizetype j = 0; j <= n; ++j) {
            if (c == u'*')
                next[j] = matches[j] || (j > 0 && next[j - 1]);
            else if (j > 0)
                next[j] = matches[j - 1] && (c == u'?' || name[j - 1] == c);
        }
        matches.swap(next);
    }
    return matches[n] != 0;
}

bool ReferenceMatch(QStringView name, QStringView pattern) {
    if (ReferenceGlob(name, pattern))
        return true;
    return pattern.endsWith(u".*") && !name.contains(u'.') &&
           ReferenceGlob(name, pattern.chopped(2));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048)
        return 0; // the reference is quadratic
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype nul = input.indexOf('\0');
    const QString pattern = QString::fromUtf8(nul < 0 ? input : input.left(nul));
    const QString name = nul < 0 ? QString() : QString::fromUtf8(input.mid(nul + 1));
    if (Module1::MatchesWildcard(name, pattern) != ReferenceMatch(name, pattern)) {
        std::fprintf(stderr, "matcher and reference differ for pattern \"%s\", name \"%s\"\n",
                     qPrintable(pattern), qPrintable(name));
        std::abort();
    }
    // Every name matches itself when it holds no wildcard, and "*" matches everything.
    if (!name.contains(u'*') && !name.contains(u'?') && !Module1::MatchesWildcard(name, name))
        std::abort();
    if (!Module1::MatchesWildcard(name, u"*") || !Module1::MatchesWildcard(name, u"*.*"))
        std::abort();
    return 0;
}
