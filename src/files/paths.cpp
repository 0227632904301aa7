#include "paths.h"

#include "existence.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace Module1 {
namespace {

constexpr QChar kSeparator = u'/';
constexpr QChar kQuote = u'"';

// How far back from its end ParentFolder looks for a separator: the last 261 characters
// (a file name is at most 255 characters, so a real path always has one there).
constexpr qsizetype kParentSearchSteps = 260;

bool IsRoot(const QString& path) {
    return !path.isEmpty() &&
           std::all_of(path.cbegin(), path.cend(), [](QChar c) { return c == kSeparator; });
}

// Appends the stored name of the last component of `prefix`, as the directory search
// yields it. A component that the search passes over (a dot-name, which never counts)
// keeps the spelling it was typed with; an empty component or a folder's own "." adds
// nothing.
void AppendStoredName(QStringList& names, const QString& prefix, const QString& typed) {
    if (typed.isEmpty())
        return;
    const QStringList found = SearchDirectory(prefix, EntryKinds::FilesAndFolders);
    if (found.isEmpty())
        names.append(typed);
    else if (found.first() != u"."_s)
        names.append(found.first());
}

// The value of the environment variable whose name is `name` in any case: the exact
// spelling first, then the upper-case one, then any other in name order.
QString EnvironmentValue(const QString& name) {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList spellings = environment.keys().filter(name, Qt::CaseInsensitive);
    spellings.removeIf([&](const QString& key) { return key.size() != name.size(); });
    spellings.sort();
    std::stable_partition(spellings.begin(), spellings.end(),
                          [&](const QString& key) { return key == name.toUpper(); });
    std::stable_partition(spellings.begin(), spellings.end(),
                          [&](const QString& key) { return key == name; });
    return spellings.isEmpty() ? QString() : environment.value(spellings.first());
}

// The program's arguments after its own name as it was started. QApplication takes the
// options it reads itself (-platform, -style, -display, ...) out of argv, but the system
// keeps the command line whole; QCoreApplication's list is the fallback.
QStringList StartArguments() {
    QFile file(u"/proc/self/cmdline"_s);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QCoreApplication::arguments().mid(1);
    QByteArray bytes;
    for (QByteArray chunk; !(chunk = file.read(64 * 1024)).isEmpty();)
        bytes += chunk;
    QStringList arguments;
    for (const QByteArray& argument : bytes.split('\0'))
        arguments.append(QFile::decodeName(argument));
    // Each argument ends with a NUL: the last piece is empty; the first is the program.
    return arguments.mid(1, arguments.size() - 2);
}

bool NamesExisting(const QString& candidate) {
    return !candidate.isEmpty() && ExistsAsFileOrFolder(candidate);
}

} // namespace

QString AddBackslash(const QString& text) {
    return text.endsWith(kSeparator) ? text : text + kSeparator;
}

QString QuoteText(const QString& text) {
    return text.startsWith(kQuote) ? text : kQuote + text + kQuote;
}

QString CutAtNul(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? QString() : text.left(nul);
}

QString ParentFolder(const QString& path) {
    const qsizetype last = path.lastIndexOf(kSeparator);
    if (last < 0 || last < path.size() - 1 - kParentSearchSteps)
        return {};
    return path.left(last + 1);
}

// The root "/" plays the drive: an absolute path is rebuilt from "/"; a relative one is
// rebuilt from the current folder's entries and stays relative.
QString TrueCasePath(const QString& path) {
    if (!ExistsAsFileOrFolder(path))
        return {};
    if (IsRoot(path))
        return QString(kSeparator);
    const bool absolute = path.startsWith(kSeparator);
    QStringList names;
    qsizetype scan = absolute ? 1 : 0;
    for (qsizetype slash = path.indexOf(kSeparator, scan); slash >= 0;
         slash = path.indexOf(kSeparator, scan)) {
        AppendStoredName(names, path.left(slash), path.mid(scan, slash - scan));
        scan = slash + 1;
    }
    AppendStoredName(names, path, path.mid(scan));
    const QString result = (absolute ? QString(kSeparator) : QString()) + names.join(kSeparator);
    // A folder named with a final "/" is tested the same way, so a dot-folder still counts.
    const QString check = path.endsWith(kSeparator) ? AddBackslash(result) : result;
    return !result.isEmpty() && ExistsAsFileOrFolder(check) ? result : QString();
}

QString ShortPath(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
}

QString SystemFolder() {
    return {};
}

QString WindowsFolder() {
    return {};
}

QString TempFolder() {
    for (const QString& variable : {u"temp"_s, u"tmp"_s}) {
        const QString value = EnvironmentValue(variable);
        if (NamesExisting(value))
            return value;
    }
    // Without a Windows folder there is no "Temp" under it (and never one at the root).
    const QString windows = WindowsFolder();
    if (!windows.isEmpty()) {
        const QString windowsTemp = AddBackslash(windows) + u"Temp"_s;
        if (NamesExisting(windowsTemp))
            return windowsTemp;
    }
    return ProgramFolder();
}

QString CommandArgument() {
    const QString arguments = StartArguments().join(u' ');
    if (!arguments.startsWith(kQuote))
        return arguments;
    return arguments.size() < 2 ? QString() : arguments.mid(1, arguments.size() - 2);
}

} // namespace Module1
