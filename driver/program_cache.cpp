// The kept programs of `mivo run`: the recording host, and the entries of
// the cache folder that hold a compile's questions and its output.
#include "driver/program_cache.h"

#include <string_view>

#include "driver/cache_file.h"

namespace mivo {

namespace {

constexpr std::string_view kMagic = "mivo kept program 1\n";
// Entries share this many places, so the folder stays small however many
// programs are run; two programs in one place take turns.
constexpr uint64_t kPlaces = 64;

// The questions, by the number an entry stores for them.
enum class Ask : int {
    ReadFile,
    FileExists,
    ListFolder,
    CommandLine,
    Arguments,
    OwnPath,
    TempFolder,
    ExeSuffix,
    PathSeparator,
    UiLanguage,
    Environment,
    IsWindows,
    LoadLibrary,
    Count
};

std::string flag(bool b) { return b ? "1" : "0"; }

// A text's answer by its hash and length: an entry holds no file's text.
std::string digest(std::string_view text) { return hex(hashBytes(text)) + ":" + std::to_string(text.size()); }

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += w + '\0';
    return out;
}

std::string readAnswer(const std::optional<std::string>& text) { return text ? "1" + digest(*text) : "0"; }
std::string listAnswer(const std::optional<std::vector<std::string>>& names) {
    return names ? "1" + digest(joined(*names)) : "0";
}
std::string loadAnswer(const std::optional<uintptr_t>& handle) { return handle ? "loaded" : "none"; }

// The host's answer to a question now, in the form it was noted in.
std::string answerNow(const Host& host, Ask kind, const std::string& argument) {
    switch (kind) {
        case Ask::ReadFile: return readAnswer(host.readFile(argument));
        case Ask::FileExists: return flag(host.fileExists(argument));
        case Ask::ListFolder: return listAnswer(host.listFolder(argument));
        case Ask::CommandLine: return host.commandLine();
        case Ask::Arguments: return joined(host.arguments());
        case Ask::OwnPath: return host.ownPath();
        case Ask::TempFolder: return host.tempFolder();
        case Ask::ExeSuffix: return host.exeSuffix();
        case Ask::PathSeparator: return host.pathSeparator();
        case Ask::UiLanguage: return std::to_string(host.uiLanguage());
        case Ask::Environment: return host.environment(argument);
        case Ask::IsWindows: return flag(host.isWindows());
        case Ask::LoadLibrary: return loadAnswer(host.loadLibrary(argument));
        case Ask::Count: break;
    }
    return "";
}

// Everything the compile depends on besides the host's answers; empty when
// the compiler cannot tell its own executable from another.
std::string entryKey(const Host& host, const RunCompile& compile) {
    std::string stamp = host.executableStamp();
    if (stamp.empty()) return "";
    return std::string(kMagic) + stamp + "\n" + compile.compilerFolder + "\n" + compile.source + "\n" +
           (compile.windowsTarget ? "windows" : "linux") + (compile.trace ? " trace" : "") +
           (compile.debug ? " debug" : "");
}

std::string entryPath(const std::string& folder, const std::string& key) {
    return folder + "program-" + hex(hashBytes(key) % kPlaces).substr(14) + ".bin";
}

// Asks each noted question again, in order, and gives the kept bytes when
// every answer is the same.
std::optional<std::string_view> replay(const Host& host, std::string_view payload) {
    ByteReader r(payload);
    size_t questions = r.count(3);
    for (size_t i = 0; i < questions; ++i) {
        Ask kind = static_cast<Ask>(r.index(static_cast<size_t>(Ask::Count)));
        std::string argument(r.text());
        std::string_view answer = r.text();
        if (!r.ok() || answerNow(host, kind, argument) != answer) return std::nullopt;
    }
    std::string_view bytes = r.text();
    if (!r.ok() || !r.atEnd()) return std::nullopt;
    return bytes;
}

}  // namespace

void RecordingHost::note(int kind, const std::string& argument, std::string answer) const {
    for (const Question& q : questions_) {
        if (q.kind != kind || q.argument != argument) continue;
        // Something changed while the compile ran: its output matches no
        // one state of the files.
        if (q.answer != answer) unrepeatable();
        return;
    }
    questions_.push_back({kind, argument, std::move(answer)});
}

std::optional<std::string> RecordingHost::keptOutput() const {
    if (!keepable_) return std::nullopt;
    return written_;
}

bool RecordingHost::writeFile(const std::string& path, const uint8_t* data, size_t size, bool exclusive) const {
    bool written = real_.writeFile(path, data, size, exclusive);
    if (!written || path != output_ || written_) unrepeatable();
    else written_ = std::string(reinterpret_cast<const char*>(data), size);
    return written;
}

std::optional<std::string> RecordingHost::readFile(const std::string& path) const {
    std::optional<std::string> text = real_.readFile(path);
    note(static_cast<int>(Ask::ReadFile), path, readAnswer(text));
    return text;
}

bool RecordingHost::fileExists(const std::string& path) const {
    bool exists = real_.fileExists(path);
    note(static_cast<int>(Ask::FileExists), path, flag(exists));
    return exists;
}

std::optional<std::vector<std::string>> RecordingHost::listFolder(const std::string& path) const {
    std::optional<std::vector<std::string>> names = real_.listFolder(path);
    note(static_cast<int>(Ask::ListFolder), path, listAnswer(names));
    return names;
}

bool RecordingHost::deleteFile(const std::string& path) const {
    unrepeatable();
    return real_.deleteFile(path);
}

std::string RecordingHost::commandLine() const {
    std::string line = real_.commandLine();
    note(static_cast<int>(Ask::CommandLine), "", line);
    return line;
}

std::vector<std::string> RecordingHost::arguments() const {
    std::vector<std::string> words = real_.arguments();
    note(static_cast<int>(Ask::Arguments), "", joined(words));
    return words;
}

std::string RecordingHost::ownPath() const {
    std::string path = real_.ownPath();
    note(static_cast<int>(Ask::OwnPath), "", path);
    return path;
}

std::string RecordingHost::tempFolder() const {
    std::string folder = real_.tempFolder();
    note(static_cast<int>(Ask::TempFolder), "", folder);
    return folder;
}

// Different in every process: nothing that depends on it can be kept.
long long RecordingHost::processId() const {
    unrepeatable();
    return real_.processId();
}

int RecordingHost::runShell(const std::string& command) const {
    unrepeatable();
    return real_.runShell(command);
}

std::string RecordingHost::runShellCapture(const std::string& command) const {
    unrepeatable();
    return real_.runShellCapture(command);
}

int RecordingHost::runProgram(const std::vector<std::string>& argv, const std::function<void()>& alongside) const {
    unrepeatable();
    return real_.runProgram(argv, alongside);
}

std::string RecordingHost::exeSuffix() const {
    std::string suffix = real_.exeSuffix();
    note(static_cast<int>(Ask::ExeSuffix), "", suffix);
    return suffix;
}

std::string RecordingHost::pathSeparator() const {
    std::string separator = real_.pathSeparator();
    note(static_cast<int>(Ask::PathSeparator), "", separator);
    return separator;
}

int RecordingHost::uiLanguage() const {
    int language = real_.uiLanguage();
    note(static_cast<int>(Ask::UiLanguage), "", std::to_string(language));
    return language;
}

std::string RecordingHost::environment(const std::string& name) const {
    std::string value = real_.environment(name);
    note(static_cast<int>(Ask::Environment), name, value);
    return value;
}

bool RecordingHost::isWindows() const {
    bool windows = real_.isWindows();
    note(static_cast<int>(Ask::IsWindows), "", flag(windows));
    return windows;
}

// A loaded library's answers (which symbols it has) are not noted, so only
// a host without the check keeps its programs.
std::optional<uintptr_t> RecordingHost::loadLibrary(const std::string& file) const {
    std::optional<uintptr_t> handle = real_.loadLibrary(file);
    if (handle) unrepeatable();
    else note(static_cast<int>(Ask::LoadLibrary), file, loadAnswer(handle));
    return handle;
}

bool RecordingHost::findSymbol(uintptr_t library, const std::string& name) const {
    unrepeatable();
    return real_.findSymbol(library, name);
}

bool writeKeptProgram(const Host& host, const RunCompile& compile, const std::string& output) {
    std::string key = entryKey(host, compile);
    std::string folder = key.empty() ? "" : host.cacheFolder();
    if (folder.empty()) return false;
    std::optional<std::string> file = host.readPrivateFile(entryPath(folder, key));
    if (!file) return false;
    std::optional<std::string_view> payload = unwrapCacheEntry(*file, kMagic, key);
    if (!payload) return false;
    std::optional<std::string_view> bytes = replay(host, *payload);
    return bytes && host.writeFile(output, reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), true);
}

void keepProgram(const Host& host, const RunCompile& compile, const RecordingHost& record) {
    std::optional<std::string> output = record.keptOutput();
    std::string key = output ? entryKey(host, compile) : "";
    std::string folder = key.empty() ? "" : host.cacheFolder();
    if (folder.empty()) return;
    ByteWriter w;
    w.number(static_cast<int64_t>(record.questions().size()));
    for (const RecordingHost::Question& q : record.questions()) {
        w.number(q.kind);
        w.text(q.argument);
        w.text(q.answer);
    }
    w.text(*output);
    host.writePrivateFile(entryPath(folder, key), wrapCacheEntry(kMagic, key, w.bytes()));
}

}  // namespace mivo
