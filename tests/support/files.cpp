// Files and temporary directories for the tests, benchmarks and fuzz
// harnesses.
#include "support/files.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace testutil {

namespace {

std::string tempTemplate(const std::string &prefix, const std::string &parent)
{
    // An empty `parent` means the system temp dir, or "/tmp" when that lookup fails; mkdtemp and
    // mkstemp replace the "XXXXXX" suffix.
    fs::path dir = parent;
    if (dir.empty()) {
        std::error_code ec;
        dir = fs::temp_directory_path(ec);
        if (ec)
            dir = "/tmp";
    }
    return (dir / (prefix + "XXXXXX")).string();
}

} // namespace

std::string makeTempDir(const std::string &prefix, const std::string &parent)
{
    std::string path = tempTemplate(prefix, parent);
    // mkdtemp rewrites the X's in the string's own buffer, so the returned path names the
    // directory it made.
    if (mkdtemp(path.data()) == nullptr)
        std::abort();
    return path;
}

std::string makeTempFile(const std::string &prefix, const std::string &parent)
{
    std::string path = tempTemplate(prefix, parent);
    int fd = mkstemp(path.data());
    if (fd < 0)
        std::abort();
    // Only the path is handed back, so the descriptor mkstemp opened is closed at once.
    close(fd);
    return path;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    fs::remove_all(path_, ec);
}

TempFile::~TempFile() { unlink(path_.c_str()); }

bool writeFile(const std::string &path, std::string_view data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    // Checked after close, so a failed open, write or flush all report false.
    return !out.fail();
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool fileExists(const std::string &path) { return fs::exists(path); }

std::vector<std::string> entryNames(const std::string &dir)
{
    std::vector<std::string> names;
    // Throws when `dir` cannot be read: a missing directory is no empty one.
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // The iterator's order is unspecified; sorting keeps the result the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> filesIn(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = readFile(entry.path().string());
    return files;
}

int forEntries(const std::string &dir, const std::function<void(const std::string &)> &visit)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // The non-throwing overload: a directory that cannot be opened counts as zero entries instead
    // of throwing.
    if (ec)
        return 0;
    int n = 0;
    // Advancing with an error_code keeps a failure during the listing from throwing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        visit(it->path().string());
        ++n;
    }
    return n;
}

void removeEntries(const std::string &dir)
{
    // unlink fails on directories, so only entries that are not directories go; errors are
    // ignored.
    forEntries(dir, [](const std::string &path) { unlink(path.c_str()); });
}

} // namespace testutil
